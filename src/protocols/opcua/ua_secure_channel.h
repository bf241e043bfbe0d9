#pragma once
// One side of a secure channel, without sockets: turns message bodies into chunks within the
// peer's limits (security header, sequence number, security applied by the policy) and puts
// received chunks back together into messages, checking channel, token, sequence numbers and
// this side's limits on the way.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text_budget.h"
#include "protocols/opcua/ua_security.h"
#include "protocols/opcua/ua_transport.h"

namespace velquor::protocols::opcua {

struct ChannelMessage {
    MessageKind kind = MessageKind::Message;  // Open, Message or Close
    std::uint32_t channel_id = 0;             // from the message header
    std::uint32_t token_id = 0;               // Message and Close
    std::uint32_t request_id = 0;
    std::string body;  // the encoding id of the structure, then the structure
    // An abort chunk ended the message; the body is empty.
    bool aborted = false;
    StatusCode abort_status;
    std::string abort_reason;
};

// Bytes held in messages whose final chunk has not come yet, counted across the channels that
// share it (a server's connections), so that many peers cannot each fill a message buffer. They
// count in the process's text total while held (a client's long texts on their way in).
// Used on one thread.
class UnfinishedBytes {
public:
    explicit UnfinishedBytes(std::size_t limit) : _limit(limit) {}
    bool take(std::size_t n) {
        if (n > _limit - _held) return false;
        _held += n;
        _counted.set(_held);
        return true;
    }
    void give_back(std::size_t n) {
        _held -= std::min(n, _held);
        _counted.set(_held);
    }
    std::size_t held() const { return _held; }
    std::size_t limit() const { return _limit; }

private:
    std::size_t _limit;
    std::size_t _held = 0;
    CountedTextBytes _counted;
};

// A message body in pieces: bytes of its own, and bytes it refers to that `keep` holds (a long
// value every client watching it is sent from), so that such a value is not copied into each
// client's message on its way.
class PiecedBody {
public:
    struct Piece {
        std::string own;
        std::string_view referred;  // when not empty, the piece is these bytes
        std::shared_ptr<const void> keep;
        std::string_view bytes() const { return referred.empty() ? std::string_view(own) : referred; }
    };
    // Where bytes of its own are added next.
    std::string& own() {
        if (_pieces.empty() || !_pieces.back().referred.empty()) _pieces.emplace_back();
        return _pieces.back().own;
    }
    void add_own(std::string_view bytes) {
        own().append(bytes);
        _size += bytes.size();
        _own += bytes.size();
    }
    void refer(std::string_view bytes, std::shared_ptr<const void> keep) {
        if (bytes.empty()) return;
        _pieces.push_back({{}, bytes, std::move(keep)});
        _size += bytes.size();
    }
    void append(PiecedBody&& other) {
        for (Piece& p : other._pieces) {
            if (p.referred.empty()) add_own(p.own);
            else refer(p.referred, std::move(p.keep));
        }
        other = PiecedBody();
    }
    std::size_t size() const { return _size; }
    // The bytes it holds itself.
    std::size_t own_bytes() const { return _own; }
    std::string flat() const {
        std::string out;
        out.reserve(_size);
        for (const Piece& p : _pieces) out.append(p.bytes());
        return out;
    }
    const std::vector<Piece>& pieces() const { return _pieces; }

private:
    std::vector<Piece> _pieces;
    std::size_t _size = 0;
    std::size_t _own = 0;
};

// The chunks of one message, each made when the connection is ready to send it: the message's
// bytes are copied once, a chunk at a time, not kept whole beside the value they come from. Its
// sequence numbers were taken when it was made, so that it keeps its place among the channel's
// messages. The bytes it holds itself count in the clients' share of the texts.
class ChunkStream {
public:
    bool done() const { return _made == _count; }
    // Bytes of the chunks not made yet.
    std::size_t remaining() const { return _remaining; }
    std::string next();

private:
    friend class SecureChannel;
    PiecedBody _body;
    std::vector<std::string> _ready;  // chunks made at once (a policy that secures chunks)
    std::size_t _piece = 0, _at = 0;  // where the next chunk's body starts
    std::string _head;                // message type, channel id and security header
    std::uint32_t _request_id = 0;
    std::uint32_t _next_seq = 0;
    std::size_t _per_chunk = 0;
    std::size_t _count = 0, _made = 0;
    std::size_t _remaining = 0;
    ClientTextBytes _counted;
};

class SecureChannel {
public:
    explicit SecureChannel(std::unique_ptr<SecurityPolicy> policy = make_security_policy_none());

    const SecurityPolicy& policy() const { return *_policy; }
    // What the peer accepts (its receive buffer, message size and chunk count; 0 for none).
    void set_send_limits(std::uint32_t chunk_size, std::uint32_t max_message_size, std::uint32_t max_chunk_count);
    // The largest message body the peer takes (its message size, and its chunk count times what
    // a chunk carries); 0 when it set no limit.
    std::size_t send_body_limit() const {
        std::size_t limit = _send_max_message;
        if (_send_max_chunks != 0) {
            const std::size_t chunks = std::size_t{_send_max_chunks} * (_send_chunk_size > 128 ? _send_chunk_size - 128 : 0);
            if (limit == 0 || chunks < limit) limit = chunks;
        }
        return limit;
    }
    // What this side accepts; chunk sizes are checked by the ChunkReader. The bytes of all
    // unfinished messages of the channel together stay within the message size too.
    void set_receive_limits(std::uint32_t max_message_size, std::uint32_t max_chunk_count);
    // Unfinished messages also count against `shared`; a chunk beyond it raises UaError
    // BadTcpNotEnoughResources.
    void share_unfinished_bytes(std::shared_ptr<UnfinishedBytes> shared);
    // Forgets the unfinished messages (the connection is over).
    void drop_unfinished();

    std::uint32_t channel_id() const { return _channel_id; }
    void set_channel_id(std::uint32_t id) { _channel_id = id; }
    // The token sent with each message, and those accepted on received ones (the current token
    // and, while a renewal is under way, the previous one).
    std::uint32_t send_token() const { return _send_token; }
    void set_send_token(std::uint32_t id) { _send_token = id; }
    void accept_token(std::uint32_t id);
    void retire_token(std::uint32_t id);
    bool token_accepted(std::uint32_t id) const;

    // The chunks of one message. UaError BadEncodingLimitsExceeded when the message exceeds the
    // peer's limits.
    std::vector<std::string> encode(MessageKind kind, std::uint32_t request_id, std::string_view body);
    // The same chunks, made one by one as they are taken (ChunkStream::next). Same errors.
    std::shared_ptr<ChunkStream> encode_stream(MessageKind kind, std::uint32_t request_id, PiecedBody body);
    // One whole chunk (header included): the complete message once its final chunk is in, else
    // nullopt, also for a repeat of a chunk already taken (its sequence number came before),
    // which is passed over. UaError for a chunk that breaks the rules; the caller then ends the
    // connection.
    std::optional<ChannelMessage> receive(std::string_view chunk);

private:
    struct Partial {
        MessageKind kind;
        std::string body;
        std::uint32_t chunks = 0;
    };
    // False for a repeat of a chunk already taken.
    bool check_sequence(std::uint32_t seq);
    void hold(std::size_t n);
    void release(std::size_t n);

    // What this channel holds in unfinished messages, given back to the shared count when it goes.
    struct Held {
        std::shared_ptr<UnfinishedBytes> shared;
        std::size_t bytes = 0;
        Held() = default;
        Held(Held&& o) noexcept : shared(std::move(o.shared)), bytes(std::exchange(o.bytes, 0)) {}
        Held& operator=(Held&& o) noexcept {
            if (this != &o) {
                if (shared) shared->give_back(bytes);
                shared = std::move(o.shared);
                bytes = std::exchange(o.bytes, 0);
            }
            return *this;
        }
        ~Held() {
            if (shared) shared->give_back(bytes);
        }
    };

    std::unique_ptr<SecurityPolicy> _policy;
    std::uint32_t _send_chunk_size = kMinBufferSize;
    std::uint32_t _send_max_message = 0;
    std::uint32_t _send_max_chunks = 0;
    std::uint32_t _recv_max_message = 0;
    std::uint32_t _recv_max_chunks = 0;
    std::uint32_t _channel_id = 0;
    std::uint32_t _send_token = 0;
    std::vector<std::uint32_t> _tokens;
    std::uint32_t _next_send_seq = 1;
    std::optional<std::uint32_t> _last_recv_seq;
    std::map<std::uint32_t, Partial> _partials;
    Held _held;
};

}  // namespace velquor::protocols::opcua
