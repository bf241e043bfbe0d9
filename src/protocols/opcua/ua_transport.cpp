/*
 * Builds and parses the 8-byte chunk header, cuts a received byte stream into whole chunks, and
 * splits opc.tcp URLs into host, port and path. One table maps message kinds to their three-letter
 * codes in both directions. Received bytes go in through ChunkReader::append, then next is called
 * until it returns nullopt; next leaves the kind and chunk type to parse_chunk_header but checks
 * the size itself. Malformed input is reported by throwing UaError.
 */
#include "protocols/opcua/ua_transport.h"

#include <cstring>

namespace velquor::protocols::opcua {

namespace {
constexpr struct {
    MessageKind kind;
    char text[4];
} kKinds[] = {{MessageKind::Hello, "HEL"},   {MessageKind::Acknowledge, "ACK"}, {MessageKind::Error, "ERR"},
              {MessageKind::ReverseHello, "RHE"}, {MessageKind::Open, "OPN"},   {MessageKind::Message, "MSG"},
              {MessageKind::Close, "CLO"}};
}  // namespace

std::string_view message_kind_text(MessageKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.text;
    return "???";
}

ChunkHeader parse_chunk_header(std::string_view chunk) {
    if (chunk.size() < kMessageHeaderSize) throw UaError(status::BadDecodingError, "message header cut short");
    ChunkHeader h;
    bool known = false;
    for (const auto& k : kKinds) {
        if (std::memcmp(chunk.data(), k.text, 3) == 0) {
            h.kind = k.kind;
            known = true;
            break;
        }
    }
    if (!known) throw UaError(status::BadTcpMessageTypeInvalid, "unknown message type");
    h.chunk_type = chunk[3];
    const bool secure = h.kind == MessageKind::Open || h.kind == MessageKind::Message || h.kind == MessageKind::Close;
    // 'F' is accepted on every kind, 'C' and 'A' only on OPN, MSG and CLO: "MSGC" passes, "HELC"
    // throws.
    if (h.chunk_type != 'F' && !(secure && (h.chunk_type == 'C' || h.chunk_type == 'A')))
        throw UaError(status::BadTcpMessageTypeInvalid,
                      "chunk type '" + std::string(1, h.chunk_type) + "' on " + std::string(message_kind_text(h.kind)));
    std::memcpy(&h.size, chunk.data() + 4, 4);
    return h;
}

std::string make_chunk(MessageKind kind, char chunk_type, std::string_view body) {
    std::string out;
    out.reserve(kMessageHeaderSize + body.size());
    out.append(message_kind_text(kind));
    out.push_back(chunk_type);
    // The size counts the header too, so a 20-byte body gives 28.
    const auto size = static_cast<std::uint32_t>(kMessageHeaderSize + body.size());
    out.append(reinterpret_cast<const char*>(&size), 4);
    out.append(body);
    return out;
}

void ChunkReader::append(std::string_view bytes) {
    // Consumed bytes are dropped here and not in next, because the view next returned points into
    // _data. Erasing moves the unread tail, so it waits until more than 65536 bytes are consumed.
    if (_pos > 0 && _pos == _data.size()) {
        _data.clear();
        _pos = 0;
    } else if (_pos > 65536) {
        _data.erase(0, _pos);
        _pos = 0;
    }
    _data.append(bytes);
}

std::optional<std::string_view> ChunkReader::next() {
    const std::size_t have = _data.size() - _pos;
    if (have < kMessageHeaderSize) return std::nullopt;
    const std::string_view rest(_data.data() + _pos, have);
    const ChunkHeader h = parse_chunk_header(rest);
    // A size of 0 would leave _pos where it is, and next would return the same header forever.
    if (h.size < kMessageHeaderSize) throw UaError(status::BadTcpMessageTypeInvalid, "chunk size below the header size");
    // Checked before waiting for the body: with a limit of 8192, a header claiming 1000000 is
    // refused as soon as its 8 bytes are in. _pos does not move on a throw, so another call meets
    // the same header.
    if (h.size > _max)
        throw UaError(status::BadTcpMessageTooLarge,
                      "chunk of " + std::to_string(h.size) + " bytes, the limit is " + std::to_string(_max));
    if (have < h.size) return std::nullopt;
    _pos += h.size;
    return rest.substr(0, h.size);
}

EndpointUrl parse_endpoint_url(std::string_view url, bool allow_port_zero) {
    auto fail = [&](const std::string& why) {
        return UaError(status::BadTcpEndpointUrlInvalid, "\"" + std::string(url) + "\": " + why);
    };
    constexpr std::string_view scheme = "opc.tcp://";
    if (url.size() > kMaxEndpointUrlLength) throw fail("longer than 4096 bytes");
    if (url.size() < scheme.size() || url.substr(0, scheme.size()) != scheme) throw fail("does not begin with opc.tcp://");
    std::string_view rest = url.substr(scheme.size());
    EndpointUrl out;
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) throw fail("unclosed [ in the host");
        // "[::1]:4841/x" gives host "::1" and leaves ":4841/x"; the brackets keep the address's
        // colons apart from the port separator.
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
    } else {
        const std::size_t end = rest.find_first_of(":/");
        host = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (host.empty()) throw fail("no host");
    // Without the cast, bytes above 127 would be negative where char is signed and be refused as
    // control characters.
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '@' || c == '?' || c == '#') throw fail("invalid host");
    out.host = std::string(host);
    if (!rest.empty() && rest.front() == ':') {
        rest.remove_prefix(1);
        const std::size_t end = rest.find('/');
        const std::string_view port = rest.substr(0, end);
        // Five digits hold v to 99999, so it cannot overflow before the range check.
        if (port.empty() || port.size() > 5) throw fail("invalid port");
        unsigned v = 0;
        for (char c : port) {
            if (c < '0' || c > '9') throw fail("invalid port");
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if ((v == 0 && !allow_port_zero) || v > 65535) throw fail("port out of range");
        out.port = static_cast<std::uint16_t>(v);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // Only a bracketed host can leave other text here, as in "[::1]x".
    if (!rest.empty() && rest.front() != '/') throw fail("unexpected text after the host");
    out.path = std::string(rest);
    return out;
}

}  // namespace velquor::protocols::opcua
