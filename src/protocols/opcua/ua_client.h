#pragma once
// An OPC UA client over OPC UA TCP with SecurityPolicy None. It runs its own io thread; every
// public call blocks its caller until the answer arrives or a time-out passes, and calls from
// several threads at once are kept apart. Every failure raises UaError, whose text names the
// status code, its meaning and what failed. Reconnecting after a lost connection is the caller's.
//
// Subscription callbacks run on the client's io thread and must not make blocking calls on the
// same client (such a call raises BadInvalidState).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/opcua/ua_binary.h"
#include "protocols/opcua/ua_services.h"
#include "protocols/opcua/ua_transport.h"

namespace velquor::protocols::opcua {

struct ClientConfig {
    std::chrono::milliseconds request_timeout{2000};  // every request is answered within it
    std::chrono::milliseconds call_timeout{6000};     // no blocking call (connect included) lasts longer
    // Each exchange that opens the connection (Hello, OpenSecureChannel, CreateSession,
    // ActivateSession, the namespace read) is answered within it; 0: the request time-out. A
    // server may open sessions slower than it reads: a short request time-out need not keep it shut.
    std::chrono::milliseconds handshake_timeout{0};
    std::string application_name = "Velquor OPC UA Client";
    std::string application_uri = "urn:velquor:opcua:client";
    std::string product_uri = "urn:velquor";
    std::string session_name = "Velquor";
    double session_timeout_ms = 60000;
    std::uint32_t secure_channel_lifetime_ms = 600000;  // renewed at three quarters of the granted time
    TransportLimits limits;
    DecodeLimits decode_limits;
    // The anonymous user when empty; else a user name token (sent as it is: SecurityPolicy None
    // does not encrypt the password).
    std::string user_name;
    std::string password;
};

struct SubscriptionSettings {
    double publishing_interval_ms = 500;
    std::uint32_t lifetime_count = 60;
    std::uint32_t max_keep_alive_count = 10;
    std::uint32_t max_notifications_per_publish = 0;
    bool publishing_enabled = true;
    std::uint8_t priority = 0;
};

using DataChangeHandler = std::function<void(std::uint32_t subscription_id, const std::vector<MonitoredItemNotification>&)>;
// A subscription's status change; after a bad status (the server dropped it, the connection
// ended) the subscription is gone.
using SubscriptionStatusHandler = std::function<void(std::uint32_t subscription_id, StatusCode status)>;

// The response of type Resp in a message body, or UaError: the ServiceFault's result, a bad
// service result, BadUnknownResponse for another type, BadDecodingError for bytes that do not
// decode. `service` names the request in the error texts ("Read").
template <UaEncodable Resp>
Resp decode_service_response(std::string_view body, std::string_view service, const DecodeLimits& limits);

class Client {
public:
    explicit Client(ClientConfig config = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects the transport, opens the secure channel, creates and activates the session and
    // reads the server's namespace table. Any earlier connection is closed first. A disconnect
    // from another thread cuts it at once (UaError BadConnectionClosed).
    void connect(const std::string& endpoint_url);
    // As connect, refused as well when disconnect was called after disconnects() gave
    // `unless_disconnected_after`: an owner that disconnects just before the connect begins is
    // not left with a handshake nobody wants.
    void connect(const std::string& endpoint_url, std::uint64_t unless_disconnected_after);
    // How many times disconnect has been called on this client.
    std::uint64_t disconnects() const;
    // The transport and secure channel only, for GetEndpoints and FindServers.
    void open_channel(const std::string& endpoint_url);
    // Closes the session, the secure channel and the connection; never fails. A connect under
    // way on another thread is cut, not waited for.
    void disconnect() noexcept;
    bool is_connected() const;
    const ClientConfig& config() const;
    // The secure channel as last granted by the server (zeros when none is open).
    struct ChannelInfo {
        std::uint32_t channel_id = 0;
        std::uint32_t token_id = 0;
        std::uint32_t revised_lifetime_ms = 0;
        std::uint32_t renewals = 0;
    };
    ChannelInfo channel_info() const;

    std::vector<EndpointDescription> get_endpoints();
    std::vector<ApplicationDescription> find_servers();

    // A node named by its text form ("ns=2;s=Tank"); "nsu=" is looked up in the server's
    // namespace table. UaError BadNodeIdInvalid or BadNodeIdUnknown when it names no node here.
    NodeId resolve_node_id(std::string_view text) const;
    std::vector<std::string> namespace_array() const;
    // The namespace table's read, the last step of connect, went unanswered within its time-out:
    // the server opened the session but answered no read.
    bool namespace_read_unanswered() const;

    std::vector<DataValue> read(const std::vector<ReadValueId>& nodes,
                                TimestampsToReturn timestamps = TimestampsToReturn::Both, double max_age = 0);
    // The Value attribute; UaError with the value's status when that is bad.
    DataValue read_value(const NodeId& node);
    // As read_value, answered within `wait` when that is shorter than the request time-out.
    DataValue read_value(const NodeId& node, std::chrono::milliseconds wait);
    std::vector<StatusCode> write(const std::vector<WriteValue>& nodes);
    // The Value attribute with the current time as source time stamp; UaError when refused.
    void write_value(const NodeId& node, const Variant& value);

    std::vector<BrowseResult> browse(const std::vector<BrowseDescription>& nodes,
                                     std::uint32_t max_references_per_node = 0);
    std::vector<BrowseResult> browse_next(const std::vector<ByteString>& continuation_points, bool release = false);
    // Every reference of one node, following continuation points.
    std::vector<ReferenceDescription> browse_all(const BrowseDescription& node);
    std::vector<BrowsePathResult> translate_browse_paths(const std::vector<BrowsePath>& paths);

    CreateSubscriptionResponse create_subscription(const SubscriptionSettings& settings, DataChangeHandler on_data,
                                                   SubscriptionStatusHandler on_status = {});
    ModifySubscriptionResponse modify_subscription(std::uint32_t subscription_id, const SubscriptionSettings& settings);
    std::vector<StatusCode> set_publishing_mode(bool enabled, const std::vector<std::uint32_t>& subscription_ids);
    std::vector<StatusCode> delete_subscriptions(const std::vector<std::uint32_t>& subscription_ids);
    std::vector<MonitoredItemCreateResult> create_monitored_items(
        std::uint32_t subscription_id, const std::vector<MonitoredItemCreateRequest>& items,
        TimestampsToReturn timestamps = TimestampsToReturn::Both);
    std::vector<MonitoredItemModifyResult> modify_monitored_items(
        std::uint32_t subscription_id, const std::vector<MonitoredItemModifyRequest>& items,
        TimestampsToReturn timestamps = TimestampsToReturn::Both);
    std::vector<StatusCode> delete_monitored_items(std::uint32_t subscription_id, const std::vector<std::uint32_t>& ids);
    // A notification message the server still holds (for the caller's own gap handling; the
    // client already republishes the gaps it sees and delivers them to the handler).
    NotificationMessage republish(std::uint32_t subscription_id, std::uint32_t sequence_number);

    // Any service of the stack by its request and response types; the request header is filled in.
    template <UaEncodable Resp, UaEncodable Req> Resp call(Req request) {
        fill_header(request.request_header);
        std::string body;
        encode_message_body(body, request);
        const std::string_view service = service_name(Req::type_name);
        return decode_service_response<Resp>(transact(std::move(body), service), service, config().decode_limits);
    }

    class Impl;

private:
    void fill_header(RequestHeader& header) const;
    std::string transact(std::string body, std::string_view service);
    static std::string_view service_name(std::string_view request_type);

    std::unique_ptr<Impl> _impl;
};

// ---------------------------------------------------------------------------------------------

template <UaEncodable Resp>
Resp decode_service_response(std::string_view body, std::string_view service, const DecodeLimits& limits) {
    Decoder d(body, limits);
    try {
        const NodeId type = d.node_id();
        if (type == NodeId(0, ServiceFault::encoding_id)) {
            const auto fault = d.read<ServiceFault>();
            throw UaServerError(fault.response_header.service_result.is_bad() ? fault.response_header.service_result
                                                                              : status::BadUnknownResponse,
                                std::string(service) + ": refused by the server");
        }
        if (type != NodeId(0, Resp::encoding_id))
            throw UaError(status::BadUnknownResponse, std::string(service) + ": answered with " + type.to_string());
        Resp r = d.read<Resp>();
        if (r.response_header.service_result.is_bad())
            throw UaServerError(r.response_header.service_result, std::string(service) + ": refused by the server");
        return r;
    } catch (const UaError& e) {
        if (e.code() == status::BadDecodingError || e.code() == status::BadEncodingLimitsExceeded)
            throw UaError(e.code(), std::string(service) + " response: " + e.detail());
        throw;
    }
}

}  // namespace velquor::protocols::opcua
