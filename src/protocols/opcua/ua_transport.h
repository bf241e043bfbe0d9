#pragma once
// OPC UA TCP: message headers, Hello, Acknowledge and Error, the framing of a byte stream into
// chunks, and opc.tcp endpoint URLs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocols/opcua/ua_binary.h"
#include "protocols/opcua/ua_status.h"

namespace velquor::protocols::opcua {

inline constexpr std::uint32_t kMinBufferSize = 8192;
inline constexpr std::size_t kMaxEndpointUrlLength = 4096;
inline constexpr std::uint16_t kDefaultPort = 4840;

// One side's limits. In Hello and Acknowledge they travel as that side's own values.
struct TransportLimits {
    std::uint32_t receive_buffer_size = 65535;  // largest chunk this side accepts
    std::uint32_t send_buffer_size = 65535;     // largest chunk this side sends
    std::uint32_t max_message_size = 8u << 20;  // largest message (all chunk bodies) accepted; 0 none
    std::uint32_t max_chunk_count = 0;          // most chunks per message accepted; 0 none
};

struct HelloMessage {
    std::uint32_t protocol_version = 0;
    std::uint32_t receive_buffer_size = 0;
    std::uint32_t send_buffer_size = 0;
    std::uint32_t max_message_size = 0;
    std::uint32_t max_chunk_count = 0;
    std::string endpoint_url;
    VELQUOR_UA_FIELDS(HelloMessage, protocol_version, receive_buffer_size, send_buffer_size, max_message_size,
                      max_chunk_count, endpoint_url)
};

struct AcknowledgeMessage {
    std::uint32_t protocol_version = 0;
    std::uint32_t receive_buffer_size = 0;
    std::uint32_t send_buffer_size = 0;
    std::uint32_t max_message_size = 0;
    std::uint32_t max_chunk_count = 0;
    VELQUOR_UA_FIELDS(AcknowledgeMessage, protocol_version, receive_buffer_size, send_buffer_size, max_message_size,
                      max_chunk_count)
};

struct ErrorMessage {
    StatusCode error;
    std::string reason;
    VELQUOR_UA_FIELDS(ErrorMessage, error, reason)
};

enum class MessageKind : std::uint8_t { Hello, Acknowledge, Error, ReverseHello, Open, Message, Close };
std::string_view message_kind_text(MessageKind kind);  // "HEL", "ACK", ...

inline constexpr std::size_t kMessageHeaderSize = 8;

struct ChunkHeader {
    MessageKind kind = MessageKind::Message;
    char chunk_type = 'F';  // 'F' final, 'C' intermediate, 'A' abort
    std::uint32_t size = 0;
};

// The header at the front of `chunk` (at least 8 bytes); UaError BadTcpMessageTypeInvalid for an
// unknown type or chunk type.
ChunkHeader parse_chunk_header(std::string_view chunk);
// A whole chunk: header with its size, then `body`.
std::string make_chunk(MessageKind kind, char chunk_type, std::string_view body);
template <UaStructure T> std::string make_transport_message(MessageKind kind, const T& message) {
    return make_chunk(kind, 'F', encode(message));
}

// Cuts a byte stream into chunks, checking each header as soon as it is complete.
class ChunkReader {
public:
    explicit ChunkReader(std::uint32_t max_chunk_size = kMinBufferSize) : _max(max_chunk_size) {}
    void set_max_chunk_size(std::uint32_t max) { _max = max; }
    void append(std::string_view bytes);
    // The next whole chunk, header included, valid until the next call; nullopt when more bytes
    // are needed. UaError for a header that is not one (BadTcpMessageTypeInvalid) or a size
    // beyond the limit (BadTcpMessageTooLarge).
    std::optional<std::string_view> next();
    std::size_t buffered() const { return _data.size() - _pos; }

private:
    std::string _data;
    std::size_t _pos = 0;
    std::uint32_t _max;
};

struct EndpointUrl {
    std::string host;
    std::uint16_t port = kDefaultPort;
    std::string path;  // "/velquor/server/", or ""
};
// "opc.tcp://host[:port][/path]", host a name, an IPv4 address or a bracketed IPv6 address.
// UaError BadTcpEndpointUrlInvalid naming the fault for anything else. Port 0 (any free port)
// only where a server listens.
EndpointUrl parse_endpoint_url(std::string_view url, bool allow_port_zero = false);

}  // namespace velquor::protocols::opcua
