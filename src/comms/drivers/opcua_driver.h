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
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "comms/base_driver.h"
#include "comms/driver_support.h"
#include "comms/poll_thread.h"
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

class OpcUaDriver : public BaseDriver {
public:
    // The default of request_timeout_s, which each session takes when it opens.
    static constexpr int REQUEST_TIMEOUT_MS = 2000;
    static constexpr int CALL_TIMEOUT_MS = 6000;

    OpcUaDriver();
    ~OpcUaDriver() override;

    std::string_view driver_class_name() const override { return "OpcUaDriver"; }

    // Setting url ("opc.tcp://localhost:4840"). True when the session is open.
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
    // connect's work: opens the link; connect tells the base what came of it.
    bool _open_link(const Json& settings);
    struct NodeInfo {
        protocols::opcua::NodeId id;
        std::optional<protocols::opcua::VariantType> type;
        bool array = false;
    };

    std::shared_ptr<protocols::opcua::Client> _current() const;
    protocols::opcua::NodeId _node(protocols::opcua::Client& client, const std::string& tag);
    // The node's value; nullopt for a null value. Throws the stack's errors.
    // `wait_s`: how long the answer may take, when shorter than the request time-out (0: that).
    std::optional<Json> _read(protocols::opcua::Client& client, const std::string& tag, double wait_s = 0);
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
    PollThread _poll;  // last: stopped before the fields above go
};

}  // namespace velquor
