#pragma once
// The structures of the services the stack speaks, each with its table of fields in wire order
// and, for requests, responses and extension object bodies, the id of its binary encoding node.
#include <cstdint>
#include <string>
#include <vector>

#include "protocols/opcua/ua_binary.h"
#include "protocols/opcua/ua_types.h"

namespace velquor::protocols::opcua {

enum class MessageSecurityMode : std::int32_t { Invalid = 0, None = 1, Sign = 2, SignAndEncrypt = 3 };
enum class SecurityTokenRequestType : std::int32_t { Issue = 0, Renew = 1 };
enum class ApplicationType : std::int32_t { Server = 0, Client = 1, ClientAndServer = 2, DiscoveryServer = 3 };
enum class UserTokenType : std::int32_t { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };
enum class BrowseDirection : std::int32_t { Forward = 0, Inverse = 1, Both = 2, Invalid = 3 };
enum class NodeClass : std::int32_t {
    Unspecified = 0, Object = 1, Variable = 2, Method = 4, ObjectType = 8, VariableType = 16, ReferenceType = 32,
    DataType = 64, View = 128
};
enum class TimestampsToReturn : std::int32_t { Source = 0, Server = 1, Both = 2, Neither = 3, Invalid = 4 };
enum class MonitoringMode : std::int32_t { Disabled = 0, Sampling = 1, Reporting = 2 };
enum class DataChangeTrigger : std::int32_t { Status = 0, StatusValue = 1, StatusValueTimestamp = 2 };
enum class ServerState : std::int32_t {
    Running = 0, Failed = 1, NoConfiguration = 2, Suspended = 3, Shutdown = 4, Test = 5, CommunicationFault = 6,
    Unknown = 7
};

namespace browse_result_mask {
inline constexpr std::uint32_t ReferenceTypeId = 1, IsForward = 2, NodeClass = 4, BrowseName = 8, DisplayName = 16,
                               TypeDefinition = 32, All = 63;
}

inline constexpr const char* kSecurityPolicyNoneUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr const char* kTransportProfileUaTcp = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// ---------------------------------------------------------------------------------------------
// Common parts

struct RequestHeader {
    NodeId authentication_token;
    DateTime timestamp;
    std::uint32_t request_handle = 0;
    std::uint32_t return_diagnostics = 0;
    std::string audit_entry_id;
    std::uint32_t timeout_hint = 0;
    ExtensionObject additional_header;
    VELQUOR_UA_FIELDS(RequestHeader, authentication_token, timestamp, request_handle, return_diagnostics,
                      audit_entry_id, timeout_hint, additional_header)
};

struct ResponseHeader {
    DateTime timestamp;
    std::uint32_t request_handle = 0;
    StatusCode service_result;
    DiagnosticInfo service_diagnostics;
    std::vector<std::string> string_table;
    ExtensionObject additional_header;
    VELQUOR_UA_FIELDS(ResponseHeader, timestamp, request_handle, service_result, service_diagnostics, string_table,
                      additional_header)
};

struct ServiceFault {
    static constexpr std::uint32_t encoding_id = 397;
    ResponseHeader response_header;
    VELQUOR_UA_FIELDS(ServiceFault, response_header)
};

// ---------------------------------------------------------------------------------------------
// Secure channel

struct ChannelSecurityToken {
    std::uint32_t channel_id = 0;
    std::uint32_t token_id = 0;
    DateTime created_at;
    std::uint32_t revised_lifetime = 0;  // ms
    VELQUOR_UA_FIELDS(ChannelSecurityToken, channel_id, token_id, created_at, revised_lifetime)
};

struct OpenSecureChannelRequest {
    static constexpr std::uint32_t encoding_id = 446;
    RequestHeader request_header;
    std::uint32_t client_protocol_version = 0;
    SecurityTokenRequestType request_type = SecurityTokenRequestType::Issue;
    MessageSecurityMode security_mode = MessageSecurityMode::None;
    ByteString client_nonce;
    std::uint32_t requested_lifetime = 0;
    VELQUOR_UA_FIELDS(OpenSecureChannelRequest, request_header, client_protocol_version, request_type, security_mode,
                      client_nonce, requested_lifetime)
};

struct OpenSecureChannelResponse {
    static constexpr std::uint32_t encoding_id = 449;
    ResponseHeader response_header;
    std::uint32_t server_protocol_version = 0;
    ChannelSecurityToken security_token;
    ByteString server_nonce;
    VELQUOR_UA_FIELDS(OpenSecureChannelResponse, response_header, server_protocol_version, security_token,
                      server_nonce)
};

struct CloseSecureChannelRequest {
    static constexpr std::uint32_t encoding_id = 452;
    RequestHeader request_header;
    VELQUOR_UA_FIELDS(CloseSecureChannelRequest, request_header)
};

struct CloseSecureChannelResponse {
    static constexpr std::uint32_t encoding_id = 455;
    ResponseHeader response_header;
    VELQUOR_UA_FIELDS(CloseSecureChannelResponse, response_header)
};

// ---------------------------------------------------------------------------------------------
// Discovery

struct ApplicationDescription {
    std::string application_uri;
    std::string product_uri;
    LocalizedText application_name;
    ApplicationType application_type = ApplicationType::Server;
    std::string gateway_server_uri;
    std::string discovery_profile_uri;
    std::vector<std::string> discovery_urls;
    VELQUOR_UA_FIELDS(ApplicationDescription, application_uri, product_uri, application_name, application_type,
                      gateway_server_uri, discovery_profile_uri, discovery_urls)
};

struct UserTokenPolicy {
    std::string policy_id;
    UserTokenType token_type = UserTokenType::Anonymous;
    std::string issued_token_type;
    std::string issuer_endpoint_url;
    std::string security_policy_uri;
    VELQUOR_UA_FIELDS(UserTokenPolicy, policy_id, token_type, issued_token_type, issuer_endpoint_url,
                      security_policy_uri)
};

struct EndpointDescription {
    std::string endpoint_url;
    ApplicationDescription server;
    ByteString server_certificate;
    MessageSecurityMode security_mode = MessageSecurityMode::None;
    std::string security_policy_uri;
    std::vector<UserTokenPolicy> user_identity_tokens;
    std::string transport_profile_uri;
    std::uint8_t security_level = 0;
    VELQUOR_UA_FIELDS(EndpointDescription, endpoint_url, server, server_certificate, security_mode,
                      security_policy_uri, user_identity_tokens, transport_profile_uri, security_level)
};

struct FindServersRequest {
    static constexpr std::uint32_t encoding_id = 422;
    RequestHeader request_header;
    std::string endpoint_url;
    std::vector<std::string> locale_ids;
    std::vector<std::string> server_uris;
    VELQUOR_UA_FIELDS(FindServersRequest, request_header, endpoint_url, locale_ids, server_uris)
};

struct FindServersResponse {
    static constexpr std::uint32_t encoding_id = 425;
    ResponseHeader response_header;
    std::vector<ApplicationDescription> servers;
    VELQUOR_UA_FIELDS(FindServersResponse, response_header, servers)
};

struct GetEndpointsRequest {
    static constexpr std::uint32_t encoding_id = 428;
    RequestHeader request_header;
    std::string endpoint_url;
    std::vector<std::string> locale_ids;
    std::vector<std::string> profile_uris;
    VELQUOR_UA_FIELDS(GetEndpointsRequest, request_header, endpoint_url, locale_ids, profile_uris)
};

struct GetEndpointsResponse {
    static constexpr std::uint32_t encoding_id = 431;
    ResponseHeader response_header;
    std::vector<EndpointDescription> endpoints;
    VELQUOR_UA_FIELDS(GetEndpointsResponse, response_header, endpoints)
};

// ---------------------------------------------------------------------------------------------
// Session

struct SignedSoftwareCertificate {
    ByteString certificate_data;
    ByteString signature;
    VELQUOR_UA_FIELDS(SignedSoftwareCertificate, certificate_data, signature)
};

struct SignatureData {
    std::string algorithm;
    ByteString signature;
    VELQUOR_UA_FIELDS(SignatureData, algorithm, signature)
};

struct CreateSessionRequest {
    static constexpr std::uint32_t encoding_id = 461;
    RequestHeader request_header;
    ApplicationDescription client_description;
    std::string server_uri;
    std::string endpoint_url;
    std::string session_name;
    ByteString client_nonce;
    ByteString client_certificate;
    double requested_session_timeout = 0;
    std::uint32_t max_response_message_size = 0;
    VELQUOR_UA_FIELDS(CreateSessionRequest, request_header, client_description, server_uri, endpoint_url,
                      session_name, client_nonce, client_certificate, requested_session_timeout,
                      max_response_message_size)
};

struct CreateSessionResponse {
    static constexpr std::uint32_t encoding_id = 464;
    ResponseHeader response_header;
    NodeId session_id;
    NodeId authentication_token;
    double revised_session_timeout = 0;
    ByteString server_nonce;
    ByteString server_certificate;
    std::vector<EndpointDescription> server_endpoints;
    std::vector<SignedSoftwareCertificate> server_software_certificates;
    SignatureData server_signature;
    std::uint32_t max_request_message_size = 0;
    VELQUOR_UA_FIELDS(CreateSessionResponse, response_header, session_id, authentication_token,
                      revised_session_timeout, server_nonce, server_certificate, server_endpoints,
                      server_software_certificates, server_signature, max_request_message_size)
};

struct AnonymousIdentityToken {
    static constexpr std::uint32_t encoding_id = 321;
    std::string policy_id;
    VELQUOR_UA_FIELDS(AnonymousIdentityToken, policy_id)
};

struct UserNameIdentityToken {
    static constexpr std::uint32_t encoding_id = 324;
    std::string policy_id;
    std::string user_name;
    ByteString password;
    std::string encryption_algorithm;
    VELQUOR_UA_FIELDS(UserNameIdentityToken, policy_id, user_name, password, encryption_algorithm)
};

struct ActivateSessionRequest {
    static constexpr std::uint32_t encoding_id = 467;
    RequestHeader request_header;
    SignatureData client_signature;
    std::vector<SignedSoftwareCertificate> client_software_certificates;
    std::vector<std::string> locale_ids;
    ExtensionObject user_identity_token;
    SignatureData user_token_signature;
    VELQUOR_UA_FIELDS(ActivateSessionRequest, request_header, client_signature, client_software_certificates,
                      locale_ids, user_identity_token, user_token_signature)
};

struct ActivateSessionResponse {
    static constexpr std::uint32_t encoding_id = 470;
    ResponseHeader response_header;
    ByteString server_nonce;
    std::vector<StatusCode> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(ActivateSessionResponse, response_header, server_nonce, results, diagnostic_infos)
};

struct CloseSessionRequest {
    static constexpr std::uint32_t encoding_id = 473;
    RequestHeader request_header;
    bool delete_subscriptions = true;
    VELQUOR_UA_FIELDS(CloseSessionRequest, request_header, delete_subscriptions)
};

struct CloseSessionResponse {
    static constexpr std::uint32_t encoding_id = 476;
    ResponseHeader response_header;
    VELQUOR_UA_FIELDS(CloseSessionResponse, response_header)
};

// ---------------------------------------------------------------------------------------------
// View

struct ViewDescription {
    NodeId view_id;
    DateTime timestamp;
    std::uint32_t view_version = 0;
    VELQUOR_UA_FIELDS(ViewDescription, view_id, timestamp, view_version)
};

struct BrowseDescription {
    NodeId node_id;
    BrowseDirection browse_direction = BrowseDirection::Forward;
    NodeId reference_type_id = NodeId(0, 33);  // HierarchicalReferences
    bool include_subtypes = true;
    std::uint32_t node_class_mask = 0;
    std::uint32_t result_mask = browse_result_mask::All;
    VELQUOR_UA_FIELDS(BrowseDescription, node_id, browse_direction, reference_type_id, include_subtypes,
                      node_class_mask, result_mask)
};

struct ReferenceDescription {
    NodeId reference_type_id;
    bool is_forward = true;
    ExpandedNodeId node_id;
    QualifiedName browse_name;
    LocalizedText display_name;
    NodeClass node_class = NodeClass::Unspecified;
    ExpandedNodeId type_definition;
    VELQUOR_UA_FIELDS(ReferenceDescription, reference_type_id, is_forward, node_id, browse_name, display_name,
                      node_class, type_definition)
};

struct BrowseResult {
    StatusCode status_code;
    ByteString continuation_point;
    std::vector<ReferenceDescription> references;
    VELQUOR_UA_FIELDS(BrowseResult, status_code, continuation_point, references)
};

struct BrowseRequest {
    static constexpr std::uint32_t encoding_id = 527;
    RequestHeader request_header;
    ViewDescription view;
    std::uint32_t requested_max_references_per_node = 0;
    std::vector<BrowseDescription> nodes_to_browse;
    VELQUOR_UA_FIELDS(BrowseRequest, request_header, view, requested_max_references_per_node, nodes_to_browse)
};

struct BrowseResponse {
    static constexpr std::uint32_t encoding_id = 530;
    ResponseHeader response_header;
    std::vector<BrowseResult> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(BrowseResponse, response_header, results, diagnostic_infos)
};

struct BrowseNextRequest {
    static constexpr std::uint32_t encoding_id = 533;
    RequestHeader request_header;
    bool release_continuation_points = false;
    std::vector<ByteString> continuation_points;
    VELQUOR_UA_FIELDS(BrowseNextRequest, request_header, release_continuation_points, continuation_points)
};

struct BrowseNextResponse {
    static constexpr std::uint32_t encoding_id = 536;
    ResponseHeader response_header;
    std::vector<BrowseResult> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(BrowseNextResponse, response_header, results, diagnostic_infos)
};

struct RelativePathElement {
    NodeId reference_type_id = NodeId(0, 33);  // HierarchicalReferences
    bool is_inverse = false;
    bool include_subtypes = true;
    QualifiedName target_name;
    VELQUOR_UA_FIELDS(RelativePathElement, reference_type_id, is_inverse, include_subtypes, target_name)
};

struct RelativePath {
    std::vector<RelativePathElement> elements;
    VELQUOR_UA_FIELDS(RelativePath, elements)
};

struct BrowsePath {
    NodeId starting_node;
    RelativePath relative_path;
    VELQUOR_UA_FIELDS(BrowsePath, starting_node, relative_path)
};

struct BrowsePathTarget {
    ExpandedNodeId target_id;
    std::uint32_t remaining_path_index = 0xFFFFFFFFu;
    VELQUOR_UA_FIELDS(BrowsePathTarget, target_id, remaining_path_index)
};

struct BrowsePathResult {
    StatusCode status_code;
    std::vector<BrowsePathTarget> targets;
    VELQUOR_UA_FIELDS(BrowsePathResult, status_code, targets)
};

struct TranslateBrowsePathsToNodeIdsRequest {
    static constexpr std::uint32_t encoding_id = 554;
    RequestHeader request_header;
    std::vector<BrowsePath> browse_paths;
    VELQUOR_UA_FIELDS(TranslateBrowsePathsToNodeIdsRequest, request_header, browse_paths)
};

struct TranslateBrowsePathsToNodeIdsResponse {
    static constexpr std::uint32_t encoding_id = 557;
    ResponseHeader response_header;
    std::vector<BrowsePathResult> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(TranslateBrowsePathsToNodeIdsResponse, response_header, results, diagnostic_infos)
};

// ---------------------------------------------------------------------------------------------
// Attribute

struct ReadValueId {
    NodeId node_id;
    std::uint32_t attribute_id = 13;  // Value
    std::string index_range;
    QualifiedName data_encoding;
    VELQUOR_UA_FIELDS(ReadValueId, node_id, attribute_id, index_range, data_encoding)
};

struct ReadRequest {
    static constexpr std::uint32_t encoding_id = 631;
    RequestHeader request_header;
    double max_age = 0;
    TimestampsToReturn timestamps_to_return = TimestampsToReturn::Both;
    std::vector<ReadValueId> nodes_to_read;
    VELQUOR_UA_FIELDS(ReadRequest, request_header, max_age, timestamps_to_return, nodes_to_read)
};

struct ReadResponse {
    static constexpr std::uint32_t encoding_id = 634;
    ResponseHeader response_header;
    std::vector<DataValue> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(ReadResponse, response_header, results, diagnostic_infos)
};

struct WriteValue {
    NodeId node_id;
    std::uint32_t attribute_id = 13;  // Value
    std::string index_range;
    DataValue value;
    VELQUOR_UA_FIELDS(WriteValue, node_id, attribute_id, index_range, value)
};

struct WriteRequest {
    static constexpr std::uint32_t encoding_id = 673;
    RequestHeader request_header;
    std::vector<WriteValue> nodes_to_write;
    VELQUOR_UA_FIELDS(WriteRequest, request_header, nodes_to_write)
};

struct WriteResponse {
    static constexpr std::uint32_t encoding_id = 676;
    ResponseHeader response_header;
    std::vector<StatusCode> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(WriteResponse, response_header, results, diagnostic_infos)
};

// ---------------------------------------------------------------------------------------------
// Subscription and monitored items

struct DataChangeFilter {
    static constexpr std::uint32_t encoding_id = 724;
    DataChangeTrigger trigger = DataChangeTrigger::StatusValue;
    std::uint32_t deadband_type = 0;  // 0 none, 1 absolute, 2 percent
    double deadband_value = 0;
    VELQUOR_UA_FIELDS(DataChangeFilter, trigger, deadband_type, deadband_value)
};

struct MonitoringParameters {
    std::uint32_t client_handle = 0;
    double sampling_interval = -1;  // -1: the subscription's publishing interval
    ExtensionObject filter;
    std::uint32_t queue_size = 1;
    bool discard_oldest = true;
    VELQUOR_UA_FIELDS(MonitoringParameters, client_handle, sampling_interval, filter, queue_size, discard_oldest)
};

struct MonitoredItemCreateRequest {
    ReadValueId item_to_monitor;
    MonitoringMode monitoring_mode = MonitoringMode::Reporting;
    MonitoringParameters requested_parameters;
    VELQUOR_UA_FIELDS(MonitoredItemCreateRequest, item_to_monitor, monitoring_mode, requested_parameters)
};

struct MonitoredItemCreateResult {
    StatusCode status_code;
    std::uint32_t monitored_item_id = 0;
    double revised_sampling_interval = 0;
    std::uint32_t revised_queue_size = 0;
    ExtensionObject filter_result;
    VELQUOR_UA_FIELDS(MonitoredItemCreateResult, status_code, monitored_item_id, revised_sampling_interval,
                      revised_queue_size, filter_result)
};

struct CreateMonitoredItemsRequest {
    static constexpr std::uint32_t encoding_id = 751;
    RequestHeader request_header;
    std::uint32_t subscription_id = 0;
    TimestampsToReturn timestamps_to_return = TimestampsToReturn::Both;
    std::vector<MonitoredItemCreateRequest> items_to_create;
    VELQUOR_UA_FIELDS(CreateMonitoredItemsRequest, request_header, subscription_id, timestamps_to_return,
                      items_to_create)
};

struct CreateMonitoredItemsResponse {
    static constexpr std::uint32_t encoding_id = 754;
    ResponseHeader response_header;
    std::vector<MonitoredItemCreateResult> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(CreateMonitoredItemsResponse, response_header, results, diagnostic_infos)
};

struct MonitoredItemModifyRequest {
    std::uint32_t monitored_item_id = 0;
    MonitoringParameters requested_parameters;
    VELQUOR_UA_FIELDS(MonitoredItemModifyRequest, monitored_item_id, requested_parameters)
};

struct MonitoredItemModifyResult {
    StatusCode status_code;
    double revised_sampling_interval = 0;
    std::uint32_t revised_queue_size = 0;
    ExtensionObject filter_result;
    VELQUOR_UA_FIELDS(MonitoredItemModifyResult, status_code, revised_sampling_interval, revised_queue_size,
                      filter_result)
};

struct ModifyMonitoredItemsRequest {
    static constexpr std::uint32_t encoding_id = 763;
    RequestHeader request_header;
    std::uint32_t subscription_id = 0;
    TimestampsToReturn timestamps_to_return = TimestampsToReturn::Both;
    std::vector<MonitoredItemModifyRequest> items_to_modify;
    VELQUOR_UA_FIELDS(ModifyMonitoredItemsRequest, request_header, subscription_id, timestamps_to_return,
                      items_to_modify)
};

struct ModifyMonitoredItemsResponse {
    static constexpr std::uint32_t encoding_id = 766;
    ResponseHeader response_header;
    std::vector<MonitoredItemModifyResult> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(ModifyMonitoredItemsResponse, response_header, results, diagnostic_infos)
};

struct DeleteMonitoredItemsRequest {
    static constexpr std::uint32_t encoding_id = 781;
    RequestHeader request_header;
    std::uint32_t subscription_id = 0;
    std::vector<std::uint32_t> monitored_item_ids;
    VELQUOR_UA_FIELDS(DeleteMonitoredItemsRequest, request_header, subscription_id, monitored_item_ids)
};

struct DeleteMonitoredItemsResponse {
    static constexpr std::uint32_t encoding_id = 784;
    ResponseHeader response_header;
    std::vector<StatusCode> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(DeleteMonitoredItemsResponse, response_header, results, diagnostic_infos)
};

struct CreateSubscriptionRequest {
    static constexpr std::uint32_t encoding_id = 787;
    RequestHeader request_header;
    double requested_publishing_interval = 0;
    std::uint32_t requested_lifetime_count = 0;
    std::uint32_t requested_max_keep_alive_count = 0;
    std::uint32_t max_notifications_per_publish = 0;
    bool publishing_enabled = true;
    std::uint8_t priority = 0;
    VELQUOR_UA_FIELDS(CreateSubscriptionRequest, request_header, requested_publishing_interval,
                      requested_lifetime_count, requested_max_keep_alive_count, max_notifications_per_publish,
                      publishing_enabled, priority)
};

struct CreateSubscriptionResponse {
    static constexpr std::uint32_t encoding_id = 790;
    ResponseHeader response_header;
    std::uint32_t subscription_id = 0;
    double revised_publishing_interval = 0;
    std::uint32_t revised_lifetime_count = 0;
    std::uint32_t revised_max_keep_alive_count = 0;
    VELQUOR_UA_FIELDS(CreateSubscriptionResponse, response_header, subscription_id, revised_publishing_interval,
                      revised_lifetime_count, revised_max_keep_alive_count)
};

struct ModifySubscriptionRequest {
    static constexpr std::uint32_t encoding_id = 793;
    RequestHeader request_header;
    std::uint32_t subscription_id = 0;
    double requested_publishing_interval = 0;
    std::uint32_t requested_lifetime_count = 0;
    std::uint32_t requested_max_keep_alive_count = 0;
    std::uint32_t max_notifications_per_publish = 0;
    std::uint8_t priority = 0;
    VELQUOR_UA_FIELDS(ModifySubscriptionRequest, request_header, subscription_id, requested_publishing_interval,
                      requested_lifetime_count, requested_max_keep_alive_count, max_notifications_per_publish,
                      priority)
};

struct ModifySubscriptionResponse {
    static constexpr std::uint32_t encoding_id = 796;
    ResponseHeader response_header;
    double revised_publishing_interval = 0;
    std::uint32_t revised_lifetime_count = 0;
    std::uint32_t revised_max_keep_alive_count = 0;
    VELQUOR_UA_FIELDS(ModifySubscriptionResponse, response_header, revised_publishing_interval,
                      revised_lifetime_count, revised_max_keep_alive_count)
};

struct SetPublishingModeRequest {
    static constexpr std::uint32_t encoding_id = 799;
    RequestHeader request_header;
    bool publishing_enabled = true;
    std::vector<std::uint32_t> subscription_ids;
    VELQUOR_UA_FIELDS(SetPublishingModeRequest, request_header, publishing_enabled, subscription_ids)
};

struct SetPublishingModeResponse {
    static constexpr std::uint32_t encoding_id = 802;
    ResponseHeader response_header;
    std::vector<StatusCode> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(SetPublishingModeResponse, response_header, results, diagnostic_infos)
};

struct MonitoredItemNotification {
    std::uint32_t client_handle = 0;
    DataValue value;
    VELQUOR_UA_FIELDS(MonitoredItemNotification, client_handle, value)
};

struct DataChangeNotification {
    static constexpr std::uint32_t encoding_id = 811;
    std::vector<MonitoredItemNotification> monitored_items;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(DataChangeNotification, monitored_items, diagnostic_infos)
};

struct StatusChangeNotification {
    static constexpr std::uint32_t encoding_id = 820;
    StatusCode status;
    DiagnosticInfo diagnostic_info;
    VELQUOR_UA_FIELDS(StatusChangeNotification, status, diagnostic_info)
};

struct NotificationMessage {
    std::uint32_t sequence_number = 0;
    DateTime publish_time;
    std::vector<ExtensionObject> notification_data;
    VELQUOR_UA_FIELDS(NotificationMessage, sequence_number, publish_time, notification_data)
};

struct SubscriptionAcknowledgement {
    std::uint32_t subscription_id = 0;
    std::uint32_t sequence_number = 0;
    VELQUOR_UA_FIELDS(SubscriptionAcknowledgement, subscription_id, sequence_number)
};

struct PublishRequest {
    static constexpr std::uint32_t encoding_id = 826;
    RequestHeader request_header;
    std::vector<SubscriptionAcknowledgement> subscription_acknowledgements;
    VELQUOR_UA_FIELDS(PublishRequest, request_header, subscription_acknowledgements)
};

struct PublishResponse {
    static constexpr std::uint32_t encoding_id = 829;
    ResponseHeader response_header;
    std::uint32_t subscription_id = 0;
    std::vector<std::uint32_t> available_sequence_numbers;
    bool more_notifications = false;
    NotificationMessage notification_message;
    std::vector<StatusCode> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(PublishResponse, response_header, subscription_id, available_sequence_numbers,
                      more_notifications, notification_message, results, diagnostic_infos)
};

struct RepublishRequest {
    static constexpr std::uint32_t encoding_id = 832;
    RequestHeader request_header;
    std::uint32_t subscription_id = 0;
    std::uint32_t retransmit_sequence_number = 0;
    VELQUOR_UA_FIELDS(RepublishRequest, request_header, subscription_id, retransmit_sequence_number)
};

struct RepublishResponse {
    static constexpr std::uint32_t encoding_id = 835;
    ResponseHeader response_header;
    NotificationMessage notification_message;
    VELQUOR_UA_FIELDS(RepublishResponse, response_header, notification_message)
};

struct DeleteSubscriptionsRequest {
    static constexpr std::uint32_t encoding_id = 847;
    RequestHeader request_header;
    std::vector<std::uint32_t> subscription_ids;
    VELQUOR_UA_FIELDS(DeleteSubscriptionsRequest, request_header, subscription_ids)
};

struct DeleteSubscriptionsResponse {
    static constexpr std::uint32_t encoding_id = 850;
    ResponseHeader response_header;
    std::vector<StatusCode> results;
    std::vector<DiagnosticInfo> diagnostic_infos;
    VELQUOR_UA_FIELDS(DeleteSubscriptionsResponse, response_header, results, diagnostic_infos)
};

// ---------------------------------------------------------------------------------------------
// Values of the Server object

struct BuildInfo {
    static constexpr std::uint32_t encoding_id = 340;
    std::string product_uri;
    std::string manufacturer_name;
    std::string product_name;
    std::string software_version;
    std::string build_number;
    DateTime build_date;
    VELQUOR_UA_FIELDS(BuildInfo, product_uri, manufacturer_name, product_name, software_version, build_number,
                      build_date)
};

struct ServerStatusDataType {
    static constexpr std::uint32_t encoding_id = 864;
    DateTime start_time;
    DateTime current_time;
    ServerState state = ServerState::Running;
    BuildInfo build_info;
    std::uint32_t seconds_till_shutdown = 0;
    LocalizedText shutdown_reason;
    VELQUOR_UA_FIELDS(ServerStatusDataType, start_time, current_time, state, build_info, seconds_till_shutdown,
                      shutdown_reason)
};

}  // namespace velquor::protocols::opcua
