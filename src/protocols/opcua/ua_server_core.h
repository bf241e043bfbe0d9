#pragma once
// The protocol side of the OPC UA server, without sockets: connections fed with bytes, the
// secure channels, sessions, services and subscriptions, all run on one io_context's thread.
// ua_server.h puts sockets and a thread around it; tests and the fuzz target drive it directly.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/text_budget.h"
#include "protocols/opcua/ua_address_space.h"
#include "protocols/opcua/ua_secure_channel.h"
#include "protocols/opcua/ua_services.h"
#include "protocols/opcua/ua_transport.h"

namespace velquor::protocols::opcua {

struct ServerConfig {
    // The endpoint clients connect to. Its host is the address the server listens on ("0.0.0.0"
    // for every IPv4 interface); port 0 takes any free port.
    std::string endpoint_url = "opc.tcp://127.0.0.1:4840/velquor/server/";
    std::string application_uri = "urn:velquor:opcua:server";
    std::string product_uri = "urn:velquor";
    std::string application_name = "Velquor OPC UA Server";
    std::string manufacturer_name = "Velquor";
    std::string software_version = "1.0";
    bool allow_anonymous = true;
    // User name logins are offered when set; it answers whether the user and password are valid.
    // SecurityPolicy None sends the password as it is.
    std::function<bool(const std::string& user, const std::string& password)> check_user;
    TransportLimits limits;
    DecodeLimits decode_limits;
    // A new connection to a full table takes the place of the oldest one without an activated
    // session; only when every connection has one is it refused (BadTcpServerTooBusy).
    std::size_t max_connections = 100;
    std::size_t max_sessions = 100;
    std::size_t max_sessions_per_connection = 10;
    std::size_t max_subscriptions_per_session = 100;
    std::size_t max_monitored_items_per_subscription = 10000;
    std::size_t max_monitored_items = 100000;  // across all sessions
    // Bytes held in unfinished multi-chunk messages across all connections.
    std::size_t max_unfinished_message_bytes = 64u << 20;
    std::size_t max_publish_requests_per_session = 10;
    std::uint16_t max_browse_continuation_points = 10;
    std::uint32_t max_nodes_per_request = 10000;  // Read, Write, Browse, paths, monitored items
    double min_publishing_interval_ms = 50;
    double min_sampling_interval_ms = 50;
    double min_session_timeout_ms = 10000;
    // Clients ask for what they like; a silent client's session goes after at most this long.
    double max_session_timeout_ms = 300000;
    std::uint32_t min_channel_lifetime_ms = 1000;
    std::uint32_t max_channel_lifetime_ms = 3600000;
    std::chrono::milliseconds hello_timeout{10000};  // from connecting to an open secure channel
};

// Where a connection's output goes: a socket, or a test's buffer.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void send(std::string bytes) = 0;
    // A message whose chunks are made as they go; a sink that does not take them one by one
    // takes them all at once.
    virtual void send_stream(std::shared_ptr<ChunkStream> stream) {
        while (!stream->done()) send(stream->next());
    }
    // `drained` is called later, on the io thread, each time the bytes sent and not yet on their
    // way fall to `below` or fewer (a sink that never holds bytes need not call it).
    virtual void when_drained(std::size_t /*below*/, std::function<void()> /*drained*/) {}
    // Bytes sent and not yet on their way to the client. A sink that holds them counts them in
    // the process's text total as held for clients (ClientTextBytes).
    virtual std::size_t unsent_bytes() const { return 0; }
    // The connection is over once what was sent has gone.
    virtual void close_after_sending() = 0;
};

// Called after every Write request (the clients' and the server's own writes alike) with its
// items and the status of each.
using PostWriteHandler = std::function<void(const std::vector<WriteValue>& items, const std::vector<StatusCode>& results)>;

// The answer of one item of a client's Write that waits for an outcome known elsewhere (a device
// that has to take the value): called once, from any thread; later calls and calls after the
// server has gone do nothing. An empty settler (outside a client's Write) does nothing either.
class WriteSettler {
public:
    struct Link;
    WriteSettler() = default;
    WriteSettler(std::shared_ptr<Link> link, std::uint64_t write, std::size_t item)
        : _link(std::move(link)), _write(write), _item(item) {}
    void operator()(StatusCode result) const;
    explicit operator bool() const { return _link != nullptr; }

private:
    std::shared_ptr<Link> _link;
    std::uint64_t _write = 0;
    std::size_t _item = 0;
};

class ServerCore;
struct MonitoredItem;
struct HeldVariant;
struct ServerSession;
struct ServerSubscription;

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    ServerConnection(ServerCore& core, std::shared_ptr<ByteSink> sink, std::uint64_t id);
    // Bytes from the client. A message that breaks the rules answers an Error message and
    // ends the connection.
    void on_bytes(std::string_view bytes);
    // The client went away.
    void on_peer_closed();
    // Ends the connection, with an Error message first when `why` is bad.
    void close(StatusCode why = {}, const std::string& reason = {});
    bool is_open() const { return _phase != Phase::Closed; }
    std::uint64_t id() const { return _id; }
    std::uint32_t channel_id() const { return _channel.channel_id(); }
    // The largest message body the client takes. A client that states no limit is held to the size
    // this side states as its own: clients (node-opcua among them) take it as theirs too.
    std::size_t send_body_limit() const;
    // Earlier answers still waiting for the client to read them.
    std::size_t unsent_bytes() const { return _sink->unsent_bytes(); }

    // `made`: the room asked for the message while it was made, handed over to the sink as its
    // chunks go, so that they are counted once.
    void send_message(std::uint32_t request_id, const std::string& body, std::uint32_t request_handle,
                      ClientTextBytes* made = nullptr);
    // A message from a body in pieces, its chunks made as the connection takes them.
    void send_pieces(std::uint32_t request_id, PiecedBody body, std::uint32_t request_handle);
    void send_fault(std::uint32_t request_id, std::uint32_t request_handle, StatusCode code);

private:
    friend class ServerCore;
    enum class Phase { AwaitHello, AwaitOpen, Open, Closed };
    struct Token {
        std::uint32_t id;
        std::chrono::steady_clock::time_point created;
        std::uint32_t lifetime_ms;
    };
    void handle_chunk(std::string_view chunk);
    void on_hello(std::string_view chunk);
    void on_open(const ChannelMessage& msg);

    ServerCore& _core;
    std::shared_ptr<ByteSink> _sink;
    std::uint64_t _id;
    Phase _phase = Phase::AwaitHello;
    ChunkReader _reader{kMinBufferSize};
    SecureChannel _channel;
    std::vector<Token> _tokens;
    std::uint32_t _next_token = 1;
    std::chrono::steady_clock::time_point _opened;
};

class ServerCore {
public:
    ServerCore(boost::asio::io_context& io, ServerConfig config);
    ~ServerCore();
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;

    AddressSpace& address_space() { return *_space; }
    const ServerConfig& config() const { return _config; }
    boost::asio::io_context& io() { return _io; }
    // The URL in GetEndpoints and CreateSession; set by the listener once the port is known.
    void set_endpoint_url(const std::string& url) { _endpoint_url = url; }
    const std::string& endpoint_url() const { return _endpoint_url; }
    void set_post_write_handler(PostWriteHandler h) { _post_write = std::move(h); }
    // Inside the post-write handler of a client's Write only: item `item` of it is answered when
    // the settler is called, not with the status the address space gave it; the response waits
    // for every such item, or until the request's time-out hint is mostly used up (then, or
    // after DEFAULT_WRITE_ANSWER_WAIT without a hint, an item not settled is answered Uncertain).
    // An empty settler anywhere else.
    WriteSettler defer_write_result(std::size_t item);
    static constexpr std::chrono::milliseconds DEFAULT_WRITE_ANSWER_WAIT{10000};
    static constexpr std::chrono::milliseconds MAX_WRITE_ANSWER_WAIT{30000};
    // How long a Write whose request carries the time-out hint `hint` waits for its deferred items.
    static std::chrono::milliseconds write_answer_wait(std::chrono::milliseconds hint);
    // Brings values kept elsewhere into the address space, when the server needs them: before
    // each request is served, before each subscription samples and publishes, and at the
    // once-a-second housekeeping while a client is connected. Never called with no connection,
    // so a source that hands values over this way costs the server thread nothing then.
    void set_value_refresh(std::function<void()> refresh) { _refresh = std::move(refresh); }

    // The rest runs on the io thread only.
    std::shared_ptr<ServerConnection> open_connection(std::shared_ptr<ByteSink> sink);
    std::size_t connection_count() const { return _connections.size(); }
    std::size_t session_count() const { return _sessions.size(); }
    std::size_t monitored_item_count() const { return _monitored_items; }
    std::size_t unfinished_message_bytes() const { return _unfinished->held(); }
    // A value stored in the address space: the items watching the node sample it, each at most
    // once per sampling interval (a change sooner than that is taken, as the latest value, when
    // the interval is up).
    void on_value_changed(const NodeId& node, const DataValue& value);
    // The same, for a value no longer needed afterwards: the items' one copy of it is made by
    // taking its texts, not by copying them.
    void on_value_changed(const NodeId& node, DataValue&& value);
    // The server's own write (same checks as a client's, no access levels), followed by the
    // post-write handler. Returns the status.
    StatusCode write_local(WriteValue item);
    // What follows a server-side write stored elsewhere: subscriptions, then the handler.
    void notify_written(WriteValue item, StatusCode result, DataValue stored);
    // Closes every connection and session.
    void shutdown();

private:
    friend class ServerConnection;
    using Clock = std::chrono::steady_clock;

    struct Context {
        ServerConnection& connection;
        std::uint32_t request_id;
        const RequestHeader& header;
        ServerSession* session;
    };

    friend class WriteSettler;
    struct DeferredWrite;
    // A settled item of a deferred Write; the response goes once none waits.
    void settle_write(std::uint64_t write, std::size_t item, StatusCode result);
    void answer_deferred(std::uint64_t write);

    void on_connection_closed(ServerConnection& c);
    // The connection has taken what it was sent, but for a little: its late subscriptions go on.
    void on_connection_drained(ServerConnection& c);
    std::uint32_t next_channel_id() { return ++_last_channel_id; }
    void dispatch(ServerConnection& c, std::uint32_t request_id, std::string_view body);
    template <class Resp> void respond(const Context& ctx, Resp& resp);
    template <class Resp> ResponseHeader response_header(const Context& ctx) const;
    std::vector<EndpointDescription> endpoints(const std::string& requested_url) const;
    // Our endpoint URL, with the host the client asked for when we listen on every interface.
    std::string advertised_url(const std::string& requested_url) const;
    ApplicationDescription application(const std::string& requested_url = {}) const;
    // Makes room in a full connection table; false when every connection has an activated session.
    bool drop_oldest_idle_connection();
    ServerSession* session_for(const RequestHeader& h, ServerConnection& c, StatusCode& why);
    // Outstanding Publish requests are answered with `why`.
    void close_session(const std::shared_ptr<ServerSession>& s, StatusCode why);
    void housekeeping();
    void refresh_values() {
        if (_refresh) _refresh();
    }

    // Services
    void get_endpoints(const Context& ctx, const GetEndpointsRequest& r);
    void find_servers(const Context& ctx, const FindServersRequest& r);
    void create_session(const Context& ctx, const CreateSessionRequest& r);
    void activate_session(const Context& ctx, const ActivateSessionRequest& r);
    void close_session_service(const Context& ctx, const CloseSessionRequest& r);
    void browse(const Context& ctx, const BrowseRequest& r);
    void browse_next(const Context& ctx, const BrowseNextRequest& r);
    void translate(const Context& ctx, const TranslateBrowsePathsToNodeIdsRequest& r);
    void read(const Context& ctx, const ReadRequest& r);
    void write(const Context& ctx, const WriteRequest& r);
    void create_subscription(const Context& ctx, const CreateSubscriptionRequest& r);
    void modify_subscription(const Context& ctx, const ModifySubscriptionRequest& r);
    void set_publishing_mode(const Context& ctx, const SetPublishingModeRequest& r);
    void delete_subscriptions(const Context& ctx, const DeleteSubscriptionsRequest& r);
    void create_monitored_items(const Context& ctx, const CreateMonitoredItemsRequest& r);
    void modify_monitored_items(const Context& ctx, const ModifyMonitoredItemsRequest& r);
    void delete_monitored_items(const Context& ctx, const DeleteMonitoredItemsRequest& r);
    void publish(const Context& ctx, const PublishRequest& r);
    void republish(const Context& ctx, const RepublishRequest& r);

    // Subscription engine
    void arm(const std::shared_ptr<ServerSubscription>& sub);
    void on_tick(const std::shared_ptr<ServerSubscription>& sub);
    // Offers `value` to the item's queue and starts its next sampling interval. `replaces`: the
    // value may be the node's newer value, whose older copy the items let go of first.
    void sample(MonitoredItem& item, Clock::time_point now, const DataValue& value, bool replaces = true);
    // The node's value is now `newer`: the copy of its older value that items hold goes over to
    // the clients' share, or, with no room there, the values not sent yet go for the newest.
    void let_go_of_replaced(const NodeId& node, const Variant& newer);
    // Samples the item's node now: a long value the items sample later than it came is taken
    // from their one copy of it (_newest), anything else read.
    void sample_current(MonitoredItem& item, Clock::time_point now);
    // What on_value_changed does; `spare`, when given, is the value's own, which the items' copy
    // may take.
    void value_changed(const NodeId& node, const DataValue& value, Variant* spare);
    // The subscription's sampling timer goes off at `when` unless it is set sooner already.
    void arm_sampling(const std::shared_ptr<ServerSubscription>& sub, Clock::time_point when);
    // Samples the changed items that are due and sets the timer for the rest.
    void sample_changed(const std::shared_ptr<ServerSubscription>& sub);
    bool send_publish(ServerSession& session, ServerSubscription& sub, bool keep_alive);
    // What one connection's messages on their way may take; what one subscription keeps for
    // Republish.
    std::size_t message_share() const;
    std::size_t retransmission_share() const;
    void serve_late(ServerSession& session);
    void expire_publish_requests(ServerSession& session);
    void delete_subscription(ServerSession& session, std::uint32_t id);
    void unindex(ServerSubscription& sub, std::uint32_t item_id);

    boost::asio::io_context& _io;
    ServerConfig _config;
    std::unique_ptr<AddressSpace> _space;
    std::string _endpoint_url;
    PostWriteHandler _post_write;
    std::function<void()> _refresh;
    std::unordered_map<std::uint64_t, std::shared_ptr<ServerConnection>> _connections;
    std::unordered_map<NodeId, std::shared_ptr<ServerSession>> _sessions;  // by authentication token
    // Monitored items by the node they watch, each under watch_key(subscription id, item id), so
    // that one goes in constant time however many watch the same node.
    static std::uint64_t watch_key(std::uint32_t subscription_id, std::uint32_t item_id) {
        return (std::uint64_t{subscription_id} << 32) | item_id;
    }
    std::unordered_map<NodeId, std::unordered_map<std::uint64_t, std::weak_ptr<ServerSubscription>>> _watchers;
    // The long text value of each node that monitored items hold now, held once for all of them.
    std::unordered_map<NodeId, std::weak_ptr<const HeldVariant>> _held_texts;
    // The newest long value of each watched node whose items sample it after it came (a change
    // sooner than their sampling interval), as the items take it: its one copy, made when it
    // came. A sample then copies and compares nothing, however many clients watch the node;
    // reading the node instead copied the whole value for each item at each sample.
    struct NewestValue {
        DataValue head;  // all but the value
        std::shared_ptr<const HeldVariant> copy;
    };
    std::unordered_map<NodeId, NewestValue> _newest;
    std::size_t _monitored_items = 0;
    std::shared_ptr<UnfinishedBytes> _unfinished;
    std::uint64_t _next_connection = 0;
    std::uint32_t _last_channel_id = 0;
    std::uint32_t _next_subscription_id = 0;
    boost::asio::steady_timer _housekeeping;
    // Client Writes whose answer waits for settlers, by number; the one whose post-write handler
    // runs (nullptr otherwise).
    std::unordered_map<std::uint64_t, std::unique_ptr<DeferredWrite>> _deferred;
    DeferredWrite* _writing = nullptr;
    std::uint64_t _next_deferred = 0;
    std::shared_ptr<WriteSettler::Link> _settle_link;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace velquor::protocols::opcua
