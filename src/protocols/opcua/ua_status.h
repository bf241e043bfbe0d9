#pragma once
// OPC UA status codes: the 32-bit value with its symbolic name and a short text, and the error
// type that every failure of the stack raises. One table below is the source of the constants
// and of the name lookup.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velquor::protocols::opcua {

struct StatusCode {
    std::uint32_t value = 0;

    constexpr StatusCode() = default;
    constexpr explicit StatusCode(std::uint32_t v) : value(v) {}
    // The top two bits: 00 good, 01 uncertain, 10 and 11 bad.
    constexpr bool is_good() const { return (value & 0xC0000000u) == 0; }
    constexpr bool is_uncertain() const { return (value & 0xC0000000u) == 0x40000000u; }
    constexpr bool is_bad() const { return (value & 0x80000000u) != 0; }
    // The code without its info bits (the low 16 bits carry flags such as "overflow").
    constexpr StatusCode code() const { return StatusCode(value & 0xFFFF0000u); }
    friend constexpr bool operator==(StatusCode a, StatusCode b) { return a.value == b.value; }

    // "BadTypeMismatch"; for a code missing from the table "Good", "Uncertain" or "Bad" by severity.
    std::string_view name() const;
    // The table's one-line explanation; "" for a code missing from it.
    std::string_view description() const;
    // "BadTypeMismatch (0x80740000): The value supplied ... value." as used in every error text.
    std::string to_string() const;
};

// X(name, value, description)
#define VELQUOR_UA_STATUS_CODES(X)                                                                              \
    X(Good, 0x00000000, "The operation succeeded.")                                                             \
    X(Uncertain, 0x40000000, "The operation was uncertain.")                                                    \
    X(Bad, 0x80000000, "The operation failed.")                                                                 \
    X(BadUnexpectedError, 0x80010000, "An unexpected error occurred.")                                          \
    X(BadInternalError, 0x80020000, "An internal error occurred as a result of a programming or configuration error.") \
    X(BadOutOfMemory, 0x80030000, "Not enough memory to complete the operation.")                               \
    X(BadResourceUnavailable, 0x80040000, "An operating system resource is not available.")                     \
    X(BadCommunicationError, 0x80050000, "A low level communication error occurred.")                           \
    X(BadEncodingError, 0x80060000, "Encoding halted because of invalid data in the objects being serialized.") \
    X(BadDecodingError, 0x80070000, "Decoding halted because of invalid data in the stream.")                   \
    X(BadEncodingLimitsExceeded, 0x80080000, "The message encoding/decoding limits imposed by the stack have been exceeded.") \
    X(BadUnknownResponse, 0x80090000, "An unrecognized response was received from the server.")                 \
    X(BadTimeout, 0x800A0000, "The operation timed out.")                                                       \
    X(BadServiceUnsupported, 0x800B0000, "The server does not support the requested service.")                  \
    X(BadShutdown, 0x800C0000, "The operation was cancelled because the application is shutting down.")        \
    X(BadServerNotConnected, 0x800D0000, "The operation could not complete because the client is not connected to the server.") \
    X(BadServerHalted, 0x800E0000, "The server has stopped and cannot process any requests.")                   \
    X(BadNothingToDo, 0x800F0000, "No processing could be done because there was nothing to do.")              \
    X(BadTooManyOperations, 0x80100000, "The request could not be processed because it specified too many operations.") \
    X(BadDataTypeIdUnknown, 0x80110000, "The extension object cannot be (de)serialized because the data type id is not recognized.") \
    X(BadCertificateInvalid, 0x80120000, "The certificate provided as a parameter is not valid.")              \
    X(BadSecurityChecksFailed, 0x80130000, "An error occurred verifying security.")                             \
    X(BadCertificateTimeInvalid, 0x80140000, "The certificate has expired or is not yet valid.")                \
    X(BadCertificateUntrusted, 0x801A0000, "The certificate is not trusted.")                                  \
    X(BadUserAccessDenied, 0x801F0000, "User does not have permission to perform the requested operation.")     \
    X(BadIdentityTokenInvalid, 0x80200000, "The user identity token is not valid.")                             \
    X(BadIdentityTokenRejected, 0x80210000, "The user identity token is valid but the server has rejected it.") \
    X(BadSecureChannelIdInvalid, 0x80220000, "The specified secure channel is no longer valid.")                \
    X(BadInvalidTimestamp, 0x80230000, "The timestamp is outside the range allowed by the server.")            \
    X(BadNonceInvalid, 0x80240000, "The nonce does appear to be not a random value or it is not the correct length.") \
    X(BadSessionIdInvalid, 0x80250000, "The session id is not valid.")                                          \
    X(BadSessionClosed, 0x80260000, "The session was closed by the client.")                                    \
    X(BadSessionNotActivated, 0x80270000, "The session cannot be used because ActivateSession has not been called.") \
    X(BadSubscriptionIdInvalid, 0x80280000, "The subscription id is not valid.")                                \
    X(BadRequestHeaderInvalid, 0x802A0000, "The header for the request is missing or invalid.")                 \
    X(BadTimestampsToReturnInvalid, 0x802B0000, "The timestamps to return parameter is invalid.")               \
    X(BadRequestCancelledByClient, 0x802C0000, "The request was cancelled by the client.")                      \
    X(GoodSubscriptionTransferred, 0x002D0000, "The subscription was transferred to another session.")          \
    X(GoodCompletesAsynchronously, 0x002E0000, "The processing will complete asynchronously.")                  \
    X(GoodOverload, 0x002F0000, "Sampling has slowed down due to resource limitations.")                        \
    X(GoodClamped, 0x00300000, "The value written was accepted but was clamped.")                               \
    X(BadNoCommunication, 0x80310000, "Communication with the data source is defined, but not established, and there is no last known value available.") \
    X(BadWaitingForInitialData, 0x80320000, "Waiting for the server to obtain values from the underlying data source.") \
    X(BadNodeIdInvalid, 0x80330000, "The syntax of the node id is not valid.")                                  \
    X(BadNodeIdUnknown, 0x80340000, "The node id refers to a node that does not exist in the server address space.") \
    X(BadAttributeIdInvalid, 0x80350000, "The attribute is not supported for the specified Node.")              \
    X(BadIndexRangeInvalid, 0x80360000, "The syntax of the index range parameter is invalid.")                  \
    X(BadIndexRangeNoData, 0x80370000, "No data exists within the range of indexes specified.")                 \
    X(BadDataEncodingInvalid, 0x80380000, "The data encoding is invalid.")                                      \
    X(BadDataEncodingUnsupported, 0x80390000, "The server does not support the requested data encoding for the node.") \
    X(BadNotReadable, 0x803A0000, "The access level does not allow reading or subscribing to the Node.")        \
    X(BadNotWritable, 0x803B0000, "The access level does not allow writing to the Node.")                       \
    X(BadOutOfRange, 0x803C0000, "The value was out of range.")                                                 \
    X(BadNotSupported, 0x803D0000, "The requested operation is not supported.")                                 \
    X(BadNotFound, 0x803E0000, "A requested item was not found or a search operation ended without success.")   \
    X(BadObjectDeleted, 0x803F0000, "The object cannot be used because it has been deleted.")                   \
    X(BadNotImplemented, 0x80400000, "Requested operation is not implemented.")                                 \
    X(BadMonitoringModeInvalid, 0x80410000, "The monitoring mode is invalid.")                                  \
    X(BadMonitoredItemIdInvalid, 0x80420000, "The monitoring item id does not refer to a valid monitored item.") \
    X(BadMonitoredItemFilterInvalid, 0x80430000, "The monitored item filter parameter is not valid.")           \
    X(BadMonitoredItemFilterUnsupported, 0x80440000, "The server does not support the requested monitored item filter.") \
    X(BadFilterNotAllowed, 0x80450000, "A monitoring filter cannot be used in combination with the attribute specified.") \
    X(BadContinuationPointInvalid, 0x804A0000, "The continuation point provided is no longer valid.")          \
    X(BadNoContinuationPoints, 0x804B0000, "The operation could not be processed because all continuation points have been allocated.") \
    X(BadReferenceTypeIdInvalid, 0x804C0000, "The reference type id does not refer to a valid reference type node.") \
    X(BadBrowseDirectionInvalid, 0x804D0000, "The browse direction is not valid.")                              \
    X(BadNodeNotInView, 0x804E0000, "The node is not part of the view.")                                        \
    X(BadServerUriInvalid, 0x804F0000, "The ServerUri is not a valid URI.")                                     \
    X(BadRequestTypeInvalid, 0x80530000, "The security token request type is not valid.")                       \
    X(BadSecurityModeRejected, 0x80540000, "The security mode does not meet the requirements set by the server.") \
    X(BadSecurityPolicyRejected, 0x80550000, "The security policy does not meet the requirements set by the server.") \
    X(BadTooManySessions, 0x80560000, "The server has reached its maximum number of sessions.")                 \
    X(BadUserSignatureInvalid, 0x80570000, "The user token signature is missing or invalid.")                   \
    X(BadApplicationSignatureInvalid, 0x80580000, "The signature generated with the client certificate is missing or invalid.") \
    X(BadNodeIdExists, 0x805E0000, "The requested node id is already used by another node.")                    \
    X(BadNodeClassInvalid, 0x805F0000, "The node class is not valid.")                                          \
    X(BadBrowseNameInvalid, 0x80600000, "The browse name is invalid.")                                          \
    X(BadBrowseNameDuplicated, 0x80610000, "The browse name is not unique among nodes that share the same relationship with the parent.") \
    X(BadParentNodeIdInvalid, 0x805B0000, "The parent node id does not to refer to a valid node.")             \
    X(BadServerIndexInvalid, 0x806A0000, "The server index is not valid.")                                      \
    X(BadViewIdUnknown, 0x806B0000, "The view id does not refer to a valid view node.")                         \
    X(BadNoMatch, 0x806F0000, "The requested operation has no match to return.")                                \
    X(BadMaxAgeInvalid, 0x80700000, "The max age parameter is invalid.")                                        \
    X(BadWriteNotSupported, 0x80730000, "The server does not support writing the combination of value, status and timestamps provided.") \
    X(BadTypeMismatch, 0x80740000, "The value supplied for the attribute is not of the same type as the attribute's value.") \
    X(BadMethodInvalid, 0x80750000, "The method id does not refer to a method for the specified object.")      \
    X(BadTooManySubscriptions, 0x80770000, "The server has reached its maximum number of subscriptions.")       \
    X(BadTooManyPublishRequests, 0x80780000, "The server has reached the maximum number of queued publish requests.") \
    X(BadNoSubscription, 0x80790000, "There is no subscription available for this session.")                    \
    X(BadSequenceNumberUnknown, 0x807A0000, "The sequence number is unknown to the server.")                    \
    X(BadMessageNotAvailable, 0x807B0000, "The requested notification message is no longer available.")         \
    X(BadTcpServerTooBusy, 0x807D0000, "The server cannot process the request because it is too busy.")         \
    X(BadTcpMessageTypeInvalid, 0x807E0000, "The type of the message specified in the header invalid.")         \
    X(BadTcpSecureChannelUnknown, 0x807F0000, "The SecureChannelId and/or TokenId are not currently in use.")   \
    X(BadTcpMessageTooLarge, 0x80800000, "The size of the message chunk specified in the header is too large.") \
    X(BadTcpNotEnoughResources, 0x80810000, "There are not enough resources to process the request.")           \
    X(BadTcpInternalError, 0x80820000, "An internal error occurred.")                                           \
    X(BadTcpEndpointUrlInvalid, 0x80830000, "The server does not recognize the QueryString specified.")          \
    X(BadRequestInterrupted, 0x80840000, "The request could not be sent because of a network interruption.")    \
    X(BadRequestTimeout, 0x80850000, "Timeout occurred while processing the request.")                          \
    X(BadSecureChannelClosed, 0x80860000, "The secure channel has been closed.")                                \
    X(BadSecureChannelTokenUnknown, 0x80870000, "The token has expired or is not recognized.")                  \
    X(BadSequenceNumberInvalid, 0x80880000, "The sequence number is not valid.")                                \
    X(BadConfigurationError, 0x80890000, "There is a problem with the configuration that affects the usefulness of the value.") \
    X(BadNotConnected, 0x808A0000, "The variable should receive its value from another variable, but has never been configured to do so.") \
    X(BadDeviceFailure, 0x808B0000, "There has been a failure in the device/data source that generates the value that has affected the value.") \
    X(BadSensorFailure, 0x808C0000, "There has been a failure in the sensor from which the value is derived by the device/data source.") \
    X(BadOutOfService, 0x808D0000, "The source of the data is not operational.")                                \
    X(BadDeadbandFilterInvalid, 0x808E0000, "The deadband filter is not valid.")                                \
    X(UncertainLastUsableValue, 0x40900000, "Whatever was updating this value has stopped doing so.")           \
    X(UncertainInitialValue, 0x40920000, "The value is an initial value for a variable that normally receives its value from another variable.") \
    X(BadNoData, 0x809B0000, "No data exists for the requested time range or event filter.")                    \
    X(BadDataUnavailable, 0x809E0000, "Expected data is unavailable for the requested time range due to an un-mounted volume, an off-line archive or tape, or similar reason for temporary unavailability.") \
    X(BadInvalidArgument, 0x80AB0000, "One or more arguments are invalid.")                                     \
    X(BadConnectionRejected, 0x80AC0000, "Could not establish a network connection to remote server.")          \
    X(BadDisconnect, 0x80AD0000, "The server has disconnected from the client.")                                \
    X(BadConnectionClosed, 0x80AE0000, "The network connection has been closed.")                               \
    X(BadInvalidState, 0x80AF0000, "The operation cannot be completed because the object is closed, uninitialized or in some other invalid state.") \
    X(BadEndOfStream, 0x80B00000, "Cannot move beyond end of the stream.")                                      \
    X(BadWaitingForResponse, 0x80B20000, "The asynchronous operation is waiting for a response.")               \
    X(BadOperationAbandoned, 0x80B30000, "The asynchronous operation was abandoned by the caller.")             \
    X(BadSyntaxError, 0x80B60000, "A value had an invalid syntax.")                                             \
    X(BadMaxConnectionsReached, 0x80B70000, "The operation could not be finished because all available connections are in use.") \
    X(BadRequestTooLarge, 0x80B80000, "The request message size exceeds limits set by the server.")             \
    X(BadResponseTooLarge, 0x80B90000, "The response message size exceeds limits set by the client.")           \
    X(BadProtocolVersionUnsupported, 0x80BE0000, "The applications do not have compatible protocol versions.")  \
    X(BadTooManyMonitoredItems, 0x80DB0000, "The request could not be processed because there are too many monitored items in the subscription.") \
    X(BadSecurityModeInsufficient, 0x80E60000, "The operation is not permitted over the current secure channel.")

namespace status {
#define VELQUOR_UA_STATUS_CONSTANT(name, value, text) inline constexpr StatusCode name{value};
VELQUOR_UA_STATUS_CODES(VELQUOR_UA_STATUS_CONSTANT)
#undef VELQUOR_UA_STATUS_CONSTANT
}  // namespace status

// Every failure the stack reports: a status code and a text that begins with the code's name,
// value and description, followed by ": " and what happened when there is more to say.
class UaError : public std::runtime_error {
public:
    explicit UaError(StatusCode code, const std::string& detail = {});
    StatusCode code() const { return _code; }
    // What happened, without the code's name and description.
    const std::string& detail() const { return _detail; }

private:
    StatusCode _code;
    std::string _detail;
};

// A status the server answered with: the fault or result of the whole request.
class UaServerError : public UaError {
public:
    using UaError::UaError;
};

// A status the server answered with for one node of the request (the rest of it was served).
class UaResultError : public UaServerError {
public:
    using UaServerError::UaServerError;
};

// A request that never left: the channel was closed before it could be sent.
class UaNotSentError : public UaError {
public:
    using UaError::UaError;
};

}  // namespace velquor::protocols::opcua
