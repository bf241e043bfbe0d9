#pragma once
// EtherNet/IP explicit-messaging client for Logix controllers: an encapsulation session over TCP,
// CIP requests sent unconnected (SendRRData), routed to the controller's slot through the
// Connection Manager's Unconnected Send, and the Logix services Read Tag and Write Tag on
// symbolic tag paths, batched into Multiple Service Packets for lists of tags. Values are `Json`
// scalars.
//
// The controller path is "host", "host/slot" or "host/port/link/port/link..." (a link may be an IP
// address), each host optionally with ":tcp_port". A bare host is slot 0 of its backplane.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "protocols/tcp_channel.h"

namespace velquor::protocols {

inline constexpr std::uint16_t ENIP_PORT = 44818;

// CIP elementary data type codes used by Logix.
namespace cip_type {
inline constexpr std::uint16_t BOOL = 0xC1, SINT = 0xC2, INT = 0xC3, DINT = 0xC4, LINT = 0xC5, USINT = 0xC6,
                               UINT = 0xC7, UDINT = 0xC8, ULINT = 0xC9, REAL = 0xCA, LREAL = 0xCB, BYTE = 0xD1,
                               WORD = 0xD2, DWORD = 0xD3, LWORD = 0xD4;
// A structure value: the type code is followed by the structure handle.
inline constexpr std::uint16_t STRUCT = 0x02A0;
// Structure handle of the predefined Logix STRING (DINT LEN, SINT DATA[82]).
inline constexpr std::uint16_t STRING_HANDLE = 0x0FCE;
inline constexpr std::size_t STRING_CAPACITY = 82;
}  // namespace cip_type

class CipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The TCP connection or the session failed; the client is closed afterwards. `timed_out`: no
// reply came in time (the link may be fine).
class CipConnectionError : public CipError {
public:
    explicit CipConnectionError(const std::string& what, bool timed_out = false) : CipError(what), _timed_out(timed_out) {}
    bool timed_out() const { return _timed_out; }

private:
    bool _timed_out;
};

// A request not sent because the device had closed or reset the connection.
class CipNotSentError : public CipConnectionError {
public:
    using CipConnectionError::CipConnectionError;
};

// The request went out whole, and the device closed or reset the connection before its answer
// came: it may have carried the request out.
class CipReplyLostError : public CipConnectionError {
public:
    using CipConnectionError::CipConnectionError;
};

// A value that cannot be written in the requested form (wrong kind, out of range, unknown type).
class CipEncodeError : public CipError {
public:
    using CipError::CipError;
};

struct CipTagType {
    std::uint16_t code = 0;
    std::uint16_t structure_handle = 0;  // only for STRUCT
    bool operator==(const CipTagType&) const = default;
};

// The outcome of one tag read or write; `error` is empty on success.
struct CipTagResult {
    std::string tag;
    Json value;
    std::string error;
    CipTagType type;
    // The controller's own status when it answered with one (0: none came; an `error` then is
    // the client's own, a name that is no symbol path or a value it could not decode), and the
    // first word of its extended status (0 when none).
    std::uint8_t general_status = 0;
    std::uint16_t extended_status = 0;
};

// A reading of the controller's Wall Clock Time object; `error` is empty on success.
struct CipClockReading {
    std::string error;
    std::uint64_t microseconds = 0;  // since 1970-01-01 UTC, as the controller keeps it
};

// Read Tag requests of one list packed into Multiple Service Packets, each small enough that its
// request and its expected reply fit one unconnected message.
struct CipReadPacket {
    std::vector<std::size_t> tags;      // indexes into the packed list
    std::vector<std::uint8_t> request;  // the packet's data: count, offsets, Read Tag requests
};
struct CipReadPlan {
    std::vector<CipReadPacket> packets;
    std::vector<std::pair<std::size_t, std::string>> refused;  // a name that is no symbol path, and why
};

struct CipIdentity {
    std::uint16_t vendor_id = 0;
    std::uint16_t device_type = 0;
    std::uint16_t product_code = 0;
    std::uint8_t revision_major = 0;
    std::uint8_t revision_minor = 0;
    std::uint16_t status = 0;
    std::uint32_t serial_number = 0;
    std::string product_name;
};

// The general status codes CIP defines for a reply, and what each says of the request. A refusal
// (a path, object, attribute or service the device does not have, bad data, no privilege) stands
// however often it is asked; the others say the device cannot serve it now (no resources, a
// connection or state it is in, a failure of its own). Either is an answer to the request.
struct CipGeneralStatusInfo {
    std::uint8_t code;
    std::string_view name;
    bool refuses_request;
};
inline constexpr std::array<CipGeneralStatusInfo, 45> CIP_GENERAL_STATUSES{{
    {0x01, "Connection failure", false},
    {0x02, "Resource unavailable", false},
    {0x03, "Invalid parameter value", true},
    {0x04, "Path segment error", true},
    {0x05, "Path destination unknown", true},
    {0x06, "Partial transfer", false},
    {0x07, "Connection lost", false},
    {0x08, "Service not supported", true},
    {0x09, "Invalid attribute value", true},
    {0x0A, "Attribute list error", true},
    {0x0B, "Already in requested mode/state", false},
    {0x0C, "Object state conflict", false},
    {0x0D, "Object already exists", true},
    {0x0E, "Attribute not settable", true},
    {0x0F, "Privilege violation", true},
    {0x10, "Device state conflict", false},
    {0x11, "Reply data too large", true},
    {0x12, "Fragmentation of a primitive value", true},
    {0x13, "Not enough data", true},
    {0x14, "Attribute not supported", true},
    {0x15, "Too much data", true},
    {0x16, "Object does not exist", true},
    {0x17, "Service fragmentation sequence not in progress", false},
    {0x18, "No stored attribute data", true},
    {0x19, "Store operation failure", false},
    {0x1A, "Routing failure, request packet too large", true},
    {0x1B, "Routing failure, response packet too large", true},
    {0x1C, "Missing attribute list entry data", true},
    {0x1D, "Invalid attribute value list", true},
    {0x1E, "Embedded service error", false},
    {0x1F, "Vendor specific error", false},
    {0x20, "Invalid parameter", true},
    {0x21, "Write-once value or medium already written", true},
    {0x22, "Invalid reply received", false},
    {0x23, "Buffer overflow", false},
    {0x24, "Message format error", true},
    {0x25, "Key failure in path", true},
    {0x26, "Path size invalid", true},
    {0x27, "Unexpected attribute in list", true},
    {0x28, "Invalid member ID", true},
    {0x29, "Member not settable", true},
    {0x2A, "Group 2 only server general failure", false},
    {0x2B, "Unknown Modbus error", false},
    {0x2C, "Attribute not gettable", true},
    {0xFF, "General error", false},
}};
// The extended statuses a Logix controller gives with General error (FF) for a tag service, and
// what each says: all three refuse the request as asked (an offset or element count past the
// tag's end, a type that is not the tag's).
struct LogixExtendedStatusInfo {
    std::uint8_t general;
    std::uint16_t extended;
    std::string_view name;
    bool refuses_request;
};
inline constexpr std::array<LogixExtendedStatusInfo, 3> LOGIX_EXTENDED_STATUSES{{
    {0xFF, 0x2104, "offset out of range", true},
    {0xFF, 0x2105, "element out of range", true},
    {0xFF, 0x2107, "data type mismatch", true},
}};
// Codes outside the tables are taken as the device's passing trouble, not a refusal. An extended
// status the Logix table names decides for its general status.
bool cip_status_refuses_request(std::uint8_t general);
bool cip_status_refuses_request(std::uint8_t general, std::uint16_t extended);

// Text of a CIP general status (and its extended status, when given).
std::string cip_status_text(std::uint8_t general, const std::vector<std::uint16_t>& extended = {});

// The request path of a symbolic tag name: ANSI extended symbol segments for the names and
// element segments for the [i,j,k] indexes. CipError on a malformed name.
std::vector<std::uint8_t> cip_tag_path(std::string_view tag);

// CIP type name ("BOOL", "DINT", "STRING" ...) to its type; nullopt when unknown.
std::optional<CipTagType> cip_type_from_name(std::string_view name);

class CipClient {
public:
    using Duration = std::chrono::steady_clock::duration;

    // The largest CIP message a controller takes or gives unconnected, request or reply.
    static constexpr std::size_t MAX_UNCONNECTED_MESSAGE = 504;

    // CipError when the path does not parse.
    explicit CipClient(std::string path);
    ~CipClient();
    CipClient(const CipClient&) = delete;
    CipClient& operator=(const CipClient&) = delete;

    const std::string& host() const { return _host; }
    std::uint16_t tcp_port() const { return _tcp_port; }
    const std::vector<std::uint8_t>& route() const { return _route; }

    // Connects and registers a session. CipConnectionError / CipError on failure.
    void open(Duration timeout = std::chrono::seconds(5));
    // Unregisters the session (best effort) and closes the connection.
    void close() noexcept;
    // From any thread, while another may be inside a call: that call fails at once with a
    // CipConnectionError and its own thread closes the socket as it returns; every later call
    // fails the same way. The client cannot be opened again.
    void force_close() noexcept;
    bool is_open() const { return _channel.is_open() && _session != 0; }
    void set_timeout(Duration timeout) { _timeout = timeout; }
    // Once `signal` is aborted, the call in progress and every later one fail at once.
    void set_abort_signal(std::shared_ptr<AbortSignal> signal);

    CipTagResult read(const std::string& tag);
    // One result per tag, in order, read in as few Multiple Service Packets as fit. A tag the
    // controller refuses, or a name that is no symbol path, comes back with its `error`; a reply
    // the client cannot decode (a data type it does not know, a malformed packet) throws CipError
    // for the whole call, and a lost connection CipConnectionError.
    std::vector<CipTagResult> read(const std::vector<std::string>& tags);
    // How read() packs `tags`, from the types learnt so far (an unknown one counts as 8 bytes).
    CipReadPlan pack_reads(const std::vector<std::string>& tags) const;
    // Get_Attribute_List of the Wall Clock Time object's current time.
    CipClockReading read_clock();
    // Written in the tag's own type, learnt from a read when not yet known.
    CipTagResult write(const std::string& tag, const Json& value);
    // Written as `type_name`; CipEncodeError when the value has no form in that type.
    CipTagResult write(const std::string& tag, const Json& value, std::string_view type_name);
    // Get_Attributes_All of the controller's Identity object.
    CipIdentity identity();

    // Encodes a value as the data of a Write Tag of that type; CipEncodeError when impossible.
    static std::vector<std::uint8_t> encode_value(const CipTagType& type, const Json& value);
    // Decodes Read Tag data; CipError when the type is not supported.
    static Json decode_value(const CipTagType& type, const std::uint8_t* data, std::size_t size);

private:
    struct Reply {
        std::uint8_t general_status = 0;
        std::vector<std::uint16_t> extended_status;
        std::vector<std::uint8_t> data;
    };
    // One CIP request to the controller, routed by Unconnected Send.
    Reply request(std::uint8_t service, const std::vector<std::uint8_t>& path, const std::vector<std::uint8_t>& data);
    std::vector<std::uint8_t> encapsulate(std::uint16_t command, const std::vector<std::uint8_t>& data);
    // Drops the session and throws CipConnectionError(why): for a reply that is not the answer
    // to the request just sent.
    [[noreturn]] void out_of_step(const std::string& why);
    CipTagResult write_typed(const std::string& tag, const Json& value, const CipTagType& type);
    // Reads one packet's tags into `out`; a reply too large for one message is split and sent again.
    void read_packet(const std::vector<std::string>& tags, const CipReadPacket& packet, std::vector<CipTagResult>& out);
    CipTagResult decode_tag_reply(const std::string& tag, const std::uint8_t* reply, std::size_t size);

    std::string _host;
    std::uint16_t _tcp_port = ENIP_PORT;
    std::vector<std::uint8_t> _route;
    std::uint32_t _session = 0;
    std::uint64_t _context = 0;  // sender context of the last request
    Duration _timeout = std::chrono::seconds(5);
    TcpChannel _channel;
    // Always the channel's signal: force_close() and a caller's signal both abort through it.
    std::shared_ptr<AbortSignal> _abort = std::make_shared<AbortSignal>();
    std::unique_ptr<AbortHook> _caller_abort;
    std::unordered_map<std::string, CipTagType> _types;
};

}  // namespace velquor::protocols
