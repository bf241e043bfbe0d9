#pragma once
// OpcUaDriver: single variables of one OPC UA server, as a client of the house OPC UA stack
// (security None, anonymous user). Addresses are NodeIds in text form ("ns=2;s=Tank", "ns=2;i=7").
// Reads hand the value on as the stack decodes it; writes send the value in the node's own data
// type, learned from its value once per node, so that ordinary Int16, Int32 and Float nodes take
// a write (a server refuses an Int64 or Double variant for them).
//
// Threads: connect, disconnect, read_tag and write_tag on the caller's thread; the poll loop on its
// own. The stack keeps calls from several threads apart; each operation takes the current client
// once, so a disconnect on another thread makes it fail instead of pulling the client away.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "comms/base_driver.h"
#include "comms/driver_support.h"
#include "comms/poll_thread.h"
#include "protocols/opcua/ua_status.h"
#include "protocols/opcua/ua_types.h"

namespace velquor {

namespace protocols::opcua {
class Client;
}

// The value as a Variant of `type` (an array of it when `array`): a boolean, integer, real or
// text converted and range-checked, never wrapped. Types without a conversion here take the
// stack's own mapping. Throws std::invalid_argument (or the stack's UaError) when the value does
// not convert or does not fit.
protocols::opcua::Variant opcua_variant_for(const Json& value, protocols::opcua::VariantType type, bool array);

// The Bad status codes a server answers a read of one node with, and what each says of it. A
// refusal (a node, attribute or encoding it does not have, reading not allowed) stands however
// often the node is asked; the others say the server or its data source cannot serve it now (busy,
// halted, a device behind it failed or not connected, a time-out of its own). Either is the
// server's answer: the session stays, the node has no value meanwhile and is read again at the
// next cycle. Codes outside the table are the server's passing trouble.
struct OpcUaReadStatusInfo {
    protocols::opcua::StatusCode code;
    bool refuses_request;
};
inline constexpr std::array<OpcUaReadStatusInfo, 29> OPCUA_READ_STATUSES{{
    {protocols::opcua::status::BadNodeIdInvalid, true},
    {protocols::opcua::status::BadNodeIdUnknown, true},
    {protocols::opcua::status::BadAttributeIdInvalid, true},
    {protocols::opcua::status::BadIndexRangeInvalid, true},
    {protocols::opcua::status::BadIndexRangeNoData, true},
    {protocols::opcua::status::BadDataEncodingInvalid, true},
    {protocols::opcua::status::BadDataEncodingUnsupported, true},
    {protocols::opcua::status::BadNotReadable, true},
    {protocols::opcua::status::BadUserAccessDenied, true},
    {protocols::opcua::status::BadSecurityModeInsufficient, true},
    {protocols::opcua::status::BadNotSupported, true},
    {protocols::opcua::status::BadNotFound, true},
    {protocols::opcua::status::BadTimeout, false},
    {protocols::opcua::status::BadServerHalted, false},
    {protocols::opcua::status::BadTooManyOperations, false},
    {protocols::opcua::status::BadResourceUnavailable, false},
    {protocols::opcua::status::BadOutOfMemory, false},
    {protocols::opcua::status::BadInternalError, false},
    {protocols::opcua::status::BadUnexpectedError, false},
    {protocols::opcua::status::BadShutdown, false},
    {protocols::opcua::status::BadNoCommunication, false},
    {protocols::opcua::status::BadWaitingForInitialData, false},
    {protocols::opcua::status::BadDeviceFailure, false},
    {protocols::opcua::status::BadSensorFailure, false},
    {protocols::opcua::status::BadOutOfService, false},
    {protocols::opcua::status::BadConfigurationError, false},
    {protocols::opcua::status::BadNotConnected, false},
    {protocols::opcua::status::BadCommunicationError, false},
    {protocols::opcua::status::BadNoData, false},
}};

class OpcUaDriver : public BaseDriver {
public:
    // The default of request_timeout_s, which each session takes when it opens.
    static constexpr int REQUEST_TIMEOUT_MS = 2000;
    static constexpr int CALL_TIMEOUT_MS = 6000;

    OpcUaDriver();
    ~OpcUaDriver() override;

    std::string_view driver_class_name() const override { return "OpcUaDriver"; }
    // An array node holds the whole list.
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override {
        (void)address;
        (void)data_type;
        (void)size;
        return whole_array_layout();
    }
    // A node of any integer type is a whole word to a BOOL tag: TRUE for any value but 0, as every
    // driver reads a BOOL on a word (a Boolean node's value is one already, and a Float's none).
    // A write puts 1 or 0 in the node's own type.
    bool holds_whole_word(const std::string& address) const override {
        (void)address;
        return true;
    }

    // Setting url ("opc.tcp://localhost:4840"). True when the session is open; a server that left
    // the read of its namespace table unanswered is shown down at once (it has answered no read).
    bool connect(const Json& settings) override;
    // Stops polling and closes the session.
    void disconnect() override;
    std::optional<Json> read_tag(const std::string& tag) override;
    void write_tag(const std::string& tag, const Json& value) override;
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    // Returns at once; the loop ends after the cycle and pause it is in.
    void stop_polling() override;
    bool poll_thread_alive() const override { return _poll.alive(); }
    bool reopens_link() const override { return true; }

    // One poll cycle over `tags`, as the loop runs it.
    void _poll_once(const std::vector<std::string>& tags);
    // The data type writes of `tag` use, once known.
    std::optional<protocols::opcua::VariantType> _node_type(const std::string& tag) const;

private:
    void _interrupt_link() override;
    // connect's work: opens the link; connect tells the base what came of it.
    bool _open_link(const Json& settings);
    struct NodeInfo {
        protocols::opcua::NodeId id;
        std::optional<protocols::opcua::VariantType> type;
        bool array = false;
    };

    std::shared_ptr<protocols::opcua::Client> _current() const;
    protocols::opcua::NodeId _node(protocols::opcua::Client& client, const std::string& tag);
    // The node's value; nullopt for a value that is none here (null, the null DateTime, one that
    // does not convert), `why` then telling why. Throws the stack's errors.
    // `wait_s`: how long the answer may take, when shorter than the request time-out (0: that).
    std::optional<Json> _read(protocols::opcua::Client& client, const std::string& tag, double wait_s = 0,
                              std::string* why = nullptr);
    void _remember_type(const std::string& tag, const protocols::opcua::Variant& value);
    // The node a write found for `tag`, under _mutex; a write that lost it to a reconnect is not sent.
    const NodeInfo& _node_of_write(const std::string& tag) const;
    void _poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval);

    // A new client and session to `url` in place of the current one; false (with the last error) when it does not open.
    bool _open(const std::string& url);
    mutable std::mutex _mutex;  // guards _client, _url and _nodes
    std::string _url;
    std::atomic<bool> _reopen_next{false};  // poll thread: the next cycle opens a new session first
    std::shared_ptr<protocols::opcua::Client> _client;
    std::unordered_map<std::string, NodeInfo> _nodes;
    std::atomic<bool> _polling{false};
    FailureMemory _failures;
    // Addresses told they have no value since their last one. A loop that is ending may still
    // run its cycle beside the new one: guarded.
    std::mutex _shown_mutex;
    std::unordered_set<std::string> _shown_without_value;
    bool _first_without_value(const std::string& tag) {
        std::lock_guard lock(_shown_mutex);
        return _shown_without_value.insert(tag).second;
    }
    void _has_value_again(const std::string& tag) {
        std::lock_guard lock(_shown_mutex);
        _shown_without_value.erase(tag);
    }
    PollThread _poll;  // last: stopped before the fields above go
};

}  // namespace velquor
