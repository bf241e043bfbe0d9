/*
 * Splits outgoing messages into chunks and joins incoming chunks into messages for one end of a
 * channel. Sending goes through encode, which returns finished chunks, or encode_stream, whose
 * ChunkStream hands them out one by one. Both draw on one sequence counter, so chunks must leave
 * in the order in which their messages were encoded. receive checks the headers, lets the policy
 * undo its security, checks the sequence number and then collects bodies by request id. hold and
 * release keep the count of unfinished bytes in step with the count shared between channels.
 */
#include "protocols/opcua/ua_secure_channel.h"

#include <algorithm>
#include <cstring>

namespace velquor::protocols::opcua {

namespace {
// Sequence numbers wrap to a small value once they pass this one.
constexpr std::uint32_t kSequenceWrap = 4294966271u;
// How far back a chunk's number may lie to count as a repeat of one already taken.
constexpr std::uint32_t kRepeatWindow = 1024;
// Messages whose chunks may arrive interleaved at one time.
constexpr std::size_t kMaxPartialMessages = 16;
}  // namespace

SecureChannel::SecureChannel(std::unique_ptr<SecurityPolicy> policy) : _policy(std::move(policy)) {}

void SecureChannel::set_send_limits(std::uint32_t chunk_size, std::uint32_t max_message_size,
                                    std::uint32_t max_chunk_count) {
    // A smaller chunk size is raised to kMinBufferSize; the two other limits are kept as given,
    // with 0 meaning none.
    _send_chunk_size = std::max(chunk_size, kMinBufferSize);
    _send_max_message = max_message_size;
    _send_max_chunks = max_chunk_count;
}

void SecureChannel::set_receive_limits(std::uint32_t max_message_size, std::uint32_t max_chunk_count) {
    _recv_max_message = max_message_size;
    _recv_max_chunks = max_chunk_count;
}

void SecureChannel::share_unfinished_bytes(std::shared_ptr<UnfinishedBytes> shared) {
    // Bytes already held move from the old shared count to the new one. If the new one refuses
    // them, nothing was taken there, so this channel's count becomes 0 and a later release cannot
    // give back bytes that were not taken.
    if (_held.shared) _held.shared->give_back(_held.bytes);
    _held.shared = std::move(shared);
    if (_held.shared && !_held.shared->take(_held.bytes)) _held.bytes = 0;
}

void SecureChannel::drop_unfinished() {
    _partials.clear();
    release(_held.bytes);
}

void SecureChannel::hold(std::size_t n) {
    // Both checks come before the channel's own count changes, so a refused chunk leaves both
    // counts as they were. With a limit of 1000 and 800 held, 200 more pass and 201 raise the
    // error.
    if (_recv_max_message != 0 && _held.bytes + n > _recv_max_message)
        throw UaError(status::BadTcpMessageTooLarge, "unfinished messages of more than " +
                                                         std::to_string(_recv_max_message) + " bytes");
    if (_held.shared && !_held.shared->take(n))
        throw UaError(status::BadTcpNotEnoughResources, "the server holds too many unfinished messages");
    _held.bytes += n;
}

void SecureChannel::release(std::size_t n) {
    // Capped at what this channel holds, so it cannot give back bytes that other channels took
    // from the shared count.
    n = std::min(n, _held.bytes);
    _held.bytes -= n;
    if (_held.shared) _held.shared->give_back(n);
}

void SecureChannel::accept_token(std::uint32_t id) {
    // A token is listed once, however often it is accepted.
    if (!token_accepted(id)) _tokens.push_back(id);
}

void SecureChannel::retire_token(std::uint32_t id) { std::erase(_tokens, id); }

bool SecureChannel::token_accepted(std::uint32_t id) const {
    return std::find(_tokens.begin(), _tokens.end(), id) != _tokens.end();
}

std::vector<std::string> SecureChannel::encode(MessageKind kind, std::uint32_t request_id, std::string_view body) {
    const bool asymmetric = kind == MessageKind::Open;
    std::string security_header;
    {
        Encoder e(security_header);
        if (asymmetric) {
            e.string(_policy->uri());
            e.byte_string(_policy->local_certificate().data);
            e.byte_string(_policy->receiver_thumbprint().data);
        } else {
            e.raw(_send_token);
        }
    }
    // Besides the message header and the security header, a chunk carries 4 bytes of channel id
    // and 8 bytes of sequence number and request id.
    const std::size_t header = kMessageHeaderSize + 4 + security_header.size() + 8;
    const std::size_t per_chunk = _policy->max_body_size(_send_chunk_size, header, asymmetric);
    if (per_chunk == 0) throw UaError(status::BadTcpInternalError, "the send buffer does not hold the headers");
    // Rounds up: a body of 2500 bytes at 1000 per chunk gives 3499 / 1000 = 3 chunks. An empty
    // body still needs one chunk to carry its headers.
    const std::size_t chunks = body.empty() ? 1 : (body.size() + per_chunk - 1) / per_chunk;
    // The limits are checked before the loop draws sequence numbers, so a message refused here
    // leaves no gap for the peer to reject.
    if (_send_max_message != 0 && body.size() > _send_max_message)
        throw UaError(status::BadEncodingLimitsExceeded, "message of " + std::to_string(body.size()) +
                                                             " bytes, the peer accepts " +
                                                             std::to_string(_send_max_message));
    if (_send_max_chunks != 0 && chunks > _send_max_chunks)
        throw UaError(status::BadEncodingLimitsExceeded, "message of " + std::to_string(chunks) +
                                                             " chunks, the peer accepts " +
                                                             std::to_string(_send_max_chunks));
    if (asymmetric && chunks > 1) throw UaError(status::BadEncodingLimitsExceeded, "OpenSecureChannel in several chunks");
    std::vector<std::string> out;
    out.reserve(chunks);
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::string_view piece = body.substr(std::min(body.size(), i * per_chunk), per_chunk);
        std::string c;
        c.reserve(header + piece.size() + 64);
        c.append(message_kind_text(kind));
        c.push_back(i + 1 == chunks ? 'F' : 'C');
        // Room for the chunk size at offset 4, filled in once the body has been added and the
        // length is known.
        c.append(4, '\0');
        c.append(reinterpret_cast<const char*>(&_channel_id), 4);
        c.append(security_header);
        const std::size_t sequence_at = c.size();
        const std::uint32_t seq = _next_send_seq;
        // After 4294966271 the next number is 1, the jump that check_sequence accepts from a peer.
        _next_send_seq = seq >= kSequenceWrap ? 1 : seq + 1;
        c.append(reinterpret_cast<const char*>(&seq), 4);
        c.append(reinterpret_cast<const char*>(&request_id), 4);
        c.append(piece);
        auto size = static_cast<std::uint32_t>(c.size());
        std::memcpy(c.data() + 4, &size, 4);
        _policy->secure(c, sequence_at, asymmetric);
        out.push_back(std::move(c));
    }
    return out;
}

bool SecureChannel::check_sequence(std::uint32_t seq) {
    // The first chunk may carry any number, since there is none to compare it with. After 500,
    // number 501 is taken, 490 is a repeat and returns false, and 502 raises the error. A repeat
    // does not move the last number.
    if (_last_recv_seq) {
        const std::uint32_t last = *_last_recv_seq;
        const bool next = seq == last + 1 || (last >= kSequenceWrap && seq < 1024);
        // A peer or a gateway between that sent a chunk twice: the copy's number is one of the
        // last taken, and what it carries was handled already.
        if (!next && seq <= last && last - seq < kRepeatWindow) return false;
        if (!next)
            throw UaError(status::BadSequenceNumberInvalid,
                          "sequence number " + std::to_string(seq) + " after " + std::to_string(last));
    }
    _last_recv_seq = seq;
    return true;
}

std::shared_ptr<ChunkStream> SecureChannel::encode_stream(MessageKind kind, std::uint32_t request_id, PiecedBody body) {
    auto stream = std::make_shared<ChunkStream>();
    // An Open message, or a policy that changes chunks, goes through encode at once. What is
    // counted is then the full size of the finished chunks.
    if (kind == MessageKind::Open || _policy->transforms_chunks()) {
        // Secured chunks are made whole, at once.
        stream->_ready = encode(kind, request_id, body.flat());
        stream->_count = stream->_ready.size();
        for (const auto& c : stream->_ready) stream->_remaining += c.size();
        stream->_counted.set(stream->_remaining);
        return stream;
    }
    std::string security_header;
    Encoder(security_header).raw(_send_token);
    const std::size_t header = kMessageHeaderSize + 4 + security_header.size() + 8;
    const std::size_t per_chunk = _policy->max_body_size(_send_chunk_size, header, false);
    if (per_chunk == 0) throw UaError(status::BadTcpInternalError, "the send buffer does not hold the headers");
    const std::size_t chunks = body.size() == 0 ? 1 : (body.size() + per_chunk - 1) / per_chunk;
    if (_send_max_message != 0 && body.size() > _send_max_message)
        throw UaError(status::BadEncodingLimitsExceeded, "message of " + std::to_string(body.size()) +
                                                             " bytes, the peer accepts " + std::to_string(_send_max_message));
    if (_send_max_chunks != 0 && chunks > _send_max_chunks)
        throw UaError(status::BadEncodingLimitsExceeded, "message of " + std::to_string(chunks) +
                                                             " chunks, the peer accepts " + std::to_string(_send_max_chunks));
    stream->_head.append(message_kind_text(kind));
    // The shared head says 'C' for a chunk with more to follow; next() changes that byte to 'F' in
    // the last one.
    stream->_head.push_back('C');
    stream->_head.append(4, '\0');
    stream->_head.append(reinterpret_cast<const char*>(&_channel_id), 4);
    stream->_head.append(security_header);
    stream->_request_id = request_id;
    stream->_next_seq = _next_send_seq;
    // Takes the numbers for the whole message now. A message encoded while this stream is still
    // being sent gets later numbers, so its chunks have to wait until this stream is done.
    for (std::size_t i = 0; i < chunks; ++i) _next_send_seq = _next_send_seq >= kSequenceWrap ? 1 : _next_send_seq + 1;
    stream->_per_chunk = per_chunk;
    stream->_count = chunks;
    stream->_remaining = body.size() + chunks * header;
    // Counts just the bytes the body owns; referred bytes belong to whatever `keep` holds.
    stream->_counted.set(body.own_bytes());
    stream->_body = std::move(body);
    return stream;
}

std::string ChunkStream::next() {
    if (done()) return {};
    std::string c;
    if (!_ready.empty()) {
        c = std::move(_ready[_made]);
        // The entry is emptied but stays in the vector, because a vector that is not empty is what
        // selects this branch on the next call.
        _ready[_made].clear();
        ++_made;
    } else {
        // Taking the headers still to come off the remaining bytes leaves the body bytes. For a
        // body of 2500, 1000 per chunk and 24 header bytes, _remaining starts at 2572: 2572 - 72 =
        // 2500 gives 1000, then 1548 - 48 = 1500 gives 1000, then 524 - 24 gives the last 500.
        const std::size_t want = std::min(_per_chunk, _remaining - (_count - _made) * (_head.size() + 8));
        c.reserve(_head.size() + 8 + want);
        c.append(_head);
        if (_made + 1 == _count) c[3] = 'F';
        const std::uint32_t seq = _next_seq;
        _next_seq = seq >= kSequenceWrap ? 1 : seq + 1;
        c.append(reinterpret_cast<const char*>(&seq), 4);
        c.append(reinterpret_cast<const char*>(&_request_id), 4);
        const auto& pieces = _body.pieces();
        // A chunk may span several pieces and a piece several chunks, so _piece and _at keep the
        // place between calls. With pieces of 300 and 2200 bytes and 1000 per chunk, the first
        // chunk takes 300 + 700 and the next starts at byte 700 of the second piece.
        for (std::size_t left = want; left > 0 && _piece < pieces.size();) {
            const std::string_view b = pieces[_piece].bytes();
            const std::size_t n = std::min(left, b.size() - _at);
            c.append(b.substr(_at, n));
            left -= n;
            _at += n;
            if (_at == b.size()) {
                ++_piece;
                _at = 0;
            }
        }
        auto size = static_cast<std::uint32_t>(c.size());
        std::memcpy(c.data() + 4, &size, 4);
        ++_made;
        if (done()) {
            // What it held goes with its last chunk.
            _body = PiecedBody();
            _counted.set(0);
        }
    }
    _remaining -= std::min(_remaining, c.size());
    if (!_ready.empty()) _counted.set(_remaining);
    return c;
}

std::optional<ChannelMessage> SecureChannel::receive(std::string_view chunk) {
    const ChunkHeader h = parse_chunk_header(chunk);
    if (h.kind != MessageKind::Open && h.kind != MessageKind::Message && h.kind != MessageKind::Close)
        throw UaError(status::BadTcpMessageTypeInvalid,
                      std::string(message_kind_text(h.kind)) + " on an open secure channel");
    if (h.size != chunk.size()) throw UaError(status::BadDecodingError, "chunk size does not match its header");
    if (h.kind != MessageKind::Message && h.chunk_type != 'F')
        throw UaError(status::BadTcpMessageTypeInvalid, std::string(message_kind_text(h.kind)) + " in several chunks");
    const bool asymmetric = h.kind == MessageKind::Open;
    ChannelMessage msg;
    msg.kind = h.kind;
    Decoder d(chunk.substr(kMessageHeaderSize));
    msg.channel_id = d.raw<std::uint32_t>();
    if (asymmetric) {
        const std::string uri = d.string("SecurityPolicyUri");
        const ByteString certificate{d.string("ByteString")};
        const ByteString thumbprint{d.string("ByteString")};
        // An Open chunk is checked by policy and certificates instead of by token. Its channel id
        // is not compared here but handed to the caller in the message.
        if (uri != _policy->uri())
            throw UaError(status::BadSecurityPolicyRejected, "security policy \"" + uri + "\"");
        _policy->check_sender(certificate, thumbprint);
    } else {
        msg.token_id = d.raw<std::uint32_t>();
        if (msg.channel_id != _channel_id)
            throw UaError(status::BadTcpSecureChannelUnknown, "secure channel " + std::to_string(msg.channel_id));
        if (!token_accepted(msg.token_id))
            throw UaError(status::BadSecureChannelTokenUnknown, "token " + std::to_string(msg.token_id));
    }
    // The decoder began after the message header, so the offset is counted from the end: in a
    // chunk of 124 bytes with 108 left to decode, the sequence number starts at 16.
    const std::size_t sequence_at = chunk.size() - d.remaining();
    // Declared outside the branch because `chunk`, and later `piece`, may point into it until the
    // body has been copied.
    std::string plain;
    if (_policy->transforms_chunks()) {
        plain.assign(chunk);
        _policy->unsecure(plain, sequence_at, asymmetric);
        chunk = plain;
    }
    Decoder s(chunk.substr(sequence_at));
    // The number can be read only after unsecure. A repeat leaves here, before the partial
    // messages are touched, so its bytes are not added twice.
    if (!check_sequence(s.raw<std::uint32_t>())) return std::nullopt;
    msg.request_id = s.raw<std::uint32_t>();
    const std::string_view piece = s.rest();

    auto found = _partials.find(msg.request_id);
    if (h.chunk_type == 'A') {
        // An abort may also name a request without earlier chunks; it is reported in the same way.
        // The held bytes are released first, because erasing the entry loses their size.
        if (found != _partials.end()) {
            release(found->second.body.size());
            _partials.erase(found);
        }
        Decoder a(piece);
        msg.aborted = true;
        msg.abort_status = StatusCode(a.raw<std::uint32_t>());
        msg.abort_reason = a.string();
        return msg;
    }
    if (found == _partials.end()) {
        // A message in a single chunk is returned directly and does not count as unfinished.
        if (h.chunk_type == 'F') {
            if (_recv_max_message != 0 && piece.size() > _recv_max_message)
                throw UaError(status::BadTcpMessageTooLarge, "message of " + std::to_string(piece.size()) + " bytes");
            msg.body.assign(piece);
            return msg;
        }
        if (_partials.size() >= kMaxPartialMessages)
            throw UaError(status::BadTcpNotEnoughResources, "too many messages in progress at once");
        found = _partials.emplace(msg.request_id, Partial{h.kind, {}, 0}).first;
    }
    Partial& p = found->second;
    if (p.kind != h.kind) throw UaError(status::BadTcpMessageTypeInvalid, "chunks of one message with different types");
    ++p.chunks;
    if (_recv_max_chunks != 0 && p.chunks > _recv_max_chunks)
        throw UaError(status::BadTcpMessageTooLarge, "message of more than " + std::to_string(_recv_max_chunks) + " chunks");
    // Limits this one message, while hold limits the unfinished bytes of the channel together.
    if (_recv_max_message != 0 && p.body.size() + piece.size() > _recv_max_message)
        throw UaError(status::BadTcpMessageTooLarge,
                      "message of more than " + std::to_string(_recv_max_message) + " bytes");
    if (h.chunk_type == 'C') {
        // Comes before the append, so that when it throws the body contains no bytes that were not
        // counted.
        hold(piece.size());
        p.body.append(piece);
        return std::nullopt;
    }
    p.body.append(piece);
    // The final piece was not held, so it is left out. After chunks of 1000, 1000 and 500 bytes
    // the body has 2500, and 2500 - 500 = 2000 are released. This has to come before the body is
    // moved out.
    release(p.body.size() - piece.size());
    msg.body = std::move(p.body);
    _partials.erase(found);
    return msg;
}

}  // namespace velquor::protocols::opcua
