/*
 * Serves the requests that connections hand over: dispatch() reads the type id, finds the session
 * where one is needed, and calls the matching service method, which answers with a response or a
 * fault. Value changes run the other way: a write leads to value_changed(), which offers the value
 * to the monitored items watching the node, at once or at their next sample. Requests, timers and
 * posted tasks share one io_context, so sessions, connections and subscriptions are used here
 * without locks; settlers may come from other threads and go through a locked link. Handlers that
 * can outlive the core check _alive or that link first.
 */
#include "protocols/opcua/ua_server_core.h"
#include "protocols/opcua/ua_server_internal.h"
#include "protocols/opcua/ua_log.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>

#include <boost/asio/post.hpp>

#include "core/error_log.h"
#include "core/text_budget.h"

namespace velquor::protocols::opcua {

namespace {

// Draws four bytes at a time from std::random_device, low byte first. For n = 32 that makes eight
// draws; for n = 6 the second draw fills two bytes, and the bound on i + k keeps it from writing
// past the end.
ByteString server_random_bytes(std::size_t n) {
    std::random_device rd;
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint32_t v = rd();
        for (std::size_t k = 0; k < 4 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return ByteString{std::move(s)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Core

// A client's Write whose answer waits for the outcome of some of its items elsewhere.
struct ServerCore::DeferredWrite {
    explicit DeferredWrite(boost::asio::io_context& io) : timer(io) {}
    // Key in _deferred and the number a WriteSettler carries. A settler that comes after the
    // answer has gone looks up this number and finds no entry, where a pointer would be left
    // dangling.
    std::uint64_t id = 0;
    std::weak_ptr<ServerConnection> connection;
    std::uint32_t request_id = 0;
    std::uint32_t request_handle = 0;
    WriteResponse resp;
    std::vector<char> waiting;  // per item: its settler has not been called yet
    // The number of set entries in `waiting`. The answer goes out when settle_write() brings it
    // down to 0.
    std::size_t open = 0;
    boost::asio::steady_timer timer;
};

struct WriteSettler::Link {
    // The link is shared by the core and the settlers it has given out, so it lives as long as the
    // last of them. The mutex makes a settler on another thread and the core's destructor take
    // turns.
    std::mutex mutex;
    ServerCore* core = nullptr;  // null once the core has gone
};

ServerCore::ServerCore(boost::asio::io_context& io, ServerConfig config)
    : _io(io), _config(std::move(config)), _endpoint_url(_config.endpoint_url),
      _unfinished(std::make_shared<UnfinishedBytes>(_config.max_unfinished_message_bytes)), _housekeeping(io) {
    ServerDescription d;
    d.application_uri = _config.application_uri;
    d.product_uri = _config.product_uri;
    d.application_name = _config.application_name;
    d.build_info.product_uri = _config.product_uri;
    d.build_info.manufacturer_name = _config.manufacturer_name;
    d.build_info.product_name = _config.application_name;
    d.build_info.software_version = _config.software_version;
    d.build_info.build_number = _config.software_version;
    d.build_info.build_date = DateTime::now();
    d.start_time = DateTime::now();
    d.max_browse_continuation_points = _config.max_browse_continuation_points;
    d.max_array_length = static_cast<std::uint32_t>(_config.decode_limits.max_array_length);
    d.max_string_length = static_cast<std::uint32_t>(_config.decode_limits.max_string_length);
    d.max_nodes_per_read = d.max_nodes_per_write = d.max_nodes_per_browse = d.max_nodes_per_translate =
        d.max_monitored_items_per_call = _config.max_nodes_per_request;
    d.min_sampling_interval_ms = _config.min_sampling_interval_ms;
    _space = std::make_unique<AddressSpace>(d);
    // The first round of a cycle that rearms its own timer; there are no sessions or connections
    // yet, so all it does now is set that timer.
    housekeeping();
}

ServerCore::~ServerCore() {
    // The link is cut first and under its lock: a settler on another thread has either posted its
    // result by now or sees null and does nothing. A posted result looks at the link again when it
    // runs.
    if (_settle_link) {
        std::lock_guard lock(_settle_link->mutex);
        _settle_link->core = nullptr;
    }
    // Expires the weak flags held by pending handlers before shutdown() cancels timers and closes
    // connections, so what these leave queued on the io_context returns without touching the core.
    _alive.reset();
    shutdown();
}

std::shared_ptr<ServerConnection> ServerCore::open_connection(std::shared_ptr<ByteSink> sink) {
    // Ids grow with each connection, which lets drop_oldest_idle_connection() use them to settle a
    // tie in opening time.
    auto c = std::make_shared<ServerConnection>(*this, std::move(sink), ++_next_connection);
    if (_connections.size() >= _config.max_connections && !drop_oldest_idle_connection()) {
        c->_phase = ServerConnection::Phase::Open;  // so close() sends the error
        c->_sink->send(make_transport_message(MessageKind::Error,
                                              ErrorMessage{status::BadTcpServerTooBusy, "too many connections"}));
        c->_phase = ServerConnection::Phase::Closed;
        c->_sink->close_after_sending();
        // The refused connection is returned like a normal one but is not entered in _connections,
        // so it lives only as long as the caller and the sink's last sending need it.
        return c;
    }
    // A client that has taken its last message gets the next one then, not at its next tick.
    c->_sink->when_drained(kUnsentBeforeData, [this, weak = std::weak_ptr(c), alive = std::weak_ptr<bool>(_alive)] {
        if (alive.expired()) return;
        if (auto conn = weak.lock(); conn && conn->is_open()) on_connection_drained(*conn);
    });
    _connections.emplace(c->id(), c);
    return c;
}

bool ServerCore::drop_oldest_idle_connection() {
    // One that has ended and waits to be removed makes room at once.
    for (auto it = _connections.begin(); it != _connections.end(); ++it) {
        if (!it->second->is_open()) {
            _connections.erase(it);
            return true;
        }
    }
    // A session that was created but not activated does not protect its connection: only an
    // activated one counts as busy here.
    std::vector<std::uint64_t> busy;
    for (const auto& [token, s] : _sessions)
        if (s->activated) busy.push_back(s->connection_id);
    std::shared_ptr<ServerConnection> oldest;
    for (const auto& [id, c] : _connections) {
        if (std::find(busy.begin(), busy.end(), id) != busy.end()) continue;
        // The earliest opened connection is chosen; two opened at the same instant are told apart
        // by the lower id, so the choice does not depend on the order of the map.
        if (!oldest || c->_opened < oldest->_opened || (c->_opened == oldest->_opened && id < oldest->id())) oldest = c;
    }
    // Each connection has an activated session, so none may be dropped and open_connection()
    // refuses the newcomer.
    if (!oldest) return false;
    oldest->close(status::BadTcpServerTooBusy, "too many connections: the oldest one without a session gives way");
    // close() posts the removal for later, but the caller needs the place now. The posted erase
    // then finds no such id and does nothing, and `oldest` keeps the object alive until this
    // method returns.
    _connections.erase(oldest->id());
    return true;
}

void ServerCore::on_connection_closed(ServerConnection& c) {
    // close_session() erases from _sessions, which would invalidate the iterator of a loop over
    // it, so the matching sessions are gathered first. The gathered pointers also keep them alive
    // while they are being closed.
    std::vector<std::shared_ptr<ServerSession>> bound;
    for (auto& [token, s] : _sessions)
        if (s->connection_id == c.id()) bound.push_back(s);
    for (auto& s : bound) close_session(s, status::BadSecureChannelClosed);
    // The connection may be the caller: it goes once the current handler has returned.
    boost::asio::post(_io, [this, id = c.id(), alive = std::weak_ptr<bool>(_alive)] {
        if (!alive.expired()) _connections.erase(id);
    });
}

void ServerCore::shutdown() {
    _housekeeping.cancel();
    // Destroying the entries cancels their timers. The writes they stood for get no answer, and
    // settlers that come later find no entry.
    _deferred.clear();
    // Copies are walked because closing a session or a connection changes the maps. Sessions go
    // first, while the connections are still open, so that waiting publish requests can be
    // answered with BadShutdown.
    auto sessions = _sessions;
    for (auto& [token, s] : sessions) close_session(s, status::BadShutdown);
    auto connections = _connections;
    for (auto& [id, c] : connections) c->close();
    _connections.clear();
}

void ServerCore::housekeeping() {
    // Without a client there is no one to sample or read the values, so the refresh is skipped in
    // this round.
    if (!_connections.empty()) refresh_values();
    const auto now = ServerClock::now();
    std::vector<std::shared_ptr<ServerSession>> expired;
    for (auto& [token, s] : _sessions) {
        // session_for() renews last_activity with each request that finds its session, so this is
        // the time since the last one. A session with a timeout of 60000 ms goes in the first
        // round that sees more than that, which may be about a second late.
        const auto idle = std::chrono::duration<double, std::milli>(now - s->last_activity).count();
        if (idle > s->timeout_ms) expired.push_back(s);
    }
    for (auto& s : expired) close_session(s, status::BadSessionIdInvalid);
    std::vector<std::shared_ptr<ServerConnection>> stale;
    for (auto& [id, c] : _connections) {
        if (!c->is_open()) continue;
        // Until the channel is open, hello_timeout counts from the moment of connecting and covers
        // both the Hello and the OpenSecureChannel. A client that sends its Hello and then stops
        // gains no extra time.
        if (c->_phase != ServerConnection::Phase::Open) {
            if (now - c->_opened > _config.hello_timeout) stale.push_back(c);
        } else if (!c->_tokens.empty()) {
            // The newest token decides, with a quarter of its lifetime as grace: 3600000 ms end
            // the connection after more than 4500000 ms without a renewal. The cast to 64 bits
            // comes before the multiplication, which could overflow 32 bits for a long lifetime.
            const auto& t = c->_tokens.back();
            if (now - t.created > std::chrono::milliseconds(static_cast<std::int64_t>(t.lifetime_ms) * 5 / 4)) stale.push_back(c);
        }
    }
    // Closing is done after the loop, on gathered pointers, like the sessions above. The close
    // also ends the sessions bound to the connection, through on_connection_closed().
    for (auto& c : stale) c->close(status::BadTimeout, "the secure channel timed out");
    _housekeeping.expires_after(std::chrono::seconds(1));
    _housekeeping.async_wait([this, alive = std::weak_ptr<bool>(_alive)](const boost::system::error_code& ec) {
        if (!ec && !alive.expired()) housekeeping();
    });
}

ApplicationDescription ServerCore::application(const std::string& requested_url) const {
    ApplicationDescription a;
    a.application_uri = _config.application_uri;
    a.product_uri = _config.product_uri;
    a.application_name = LocalizedText("en", _config.application_name);
    a.application_type = ApplicationType::Server;
    a.discovery_urls = {advertised_url(requested_url)};
    return a;
}

std::string ServerCore::advertised_url(const std::string& requested_url) const {
    // A server on every interface names the host the client asked for.
    try {
        const EndpointUrl ours = parse_endpoint_url(_endpoint_url, true);
        if ((ours.host == "0.0.0.0" || ours.host == "::") && !requested_url.empty()) {
            const EndpointUrl asked = parse_endpoint_url(requested_url);
            const std::string host = asked.host.find(':') != std::string::npos ? "[" + asked.host + "]" : asked.host;
            return "opc.tcp://" + host + ":" + std::to_string(ours.port) + ours.path;
        }
    } catch (const UaError&) {
    }
    // Also reached when a URL cannot be parsed: a malformed one from the client costs it the
    // adapted host, not the answer.
    return _endpoint_url;
}

std::vector<EndpointDescription> ServerCore::endpoints(const std::string& requested_url) const {
    EndpointDescription e;
    e.endpoint_url = advertised_url(requested_url);
    e.server = application(requested_url);
    e.security_mode = MessageSecurityMode::None;
    e.security_policy_uri = kSecurityPolicyNoneUri;
    // The policy ids "anonymous" and "username" are compared in activate_session() with what the
    // client sends back, so both places have to change together. Without a check_user callback the
    // user name is not offered at all.
    if (_config.allow_anonymous) e.user_identity_tokens.push_back({"anonymous", UserTokenType::Anonymous, {}, {}, {}});
    if (_config.check_user) e.user_identity_tokens.push_back({"username", UserTokenType::UserName, {}, {}, {}});
    e.transport_profile_uri = kTransportProfileUaTcp;
    e.security_level = 0;
    return {e};
}

ServerSession* ServerCore::session_for(const RequestHeader& h, ServerConnection& c, StatusCode& why) {
    // The lookup goes by the authentication token from the request header, not by the session id
    // the client was also given.
    auto it = _sessions.find(h.authentication_token);
    if (it == _sessions.end()) {
        why = status::BadSessionIdInvalid;
        return nullptr;
    }
    ServerSession& s = *it->second;
    // A session belongs to the connection it was created on; its token is refused on another one.
    // `why` is written on refusal only, so the caller may read it just when the result is null.
    if (s.connection_id != c.id()) {
        why = status::BadSecureChannelIdInvalid;
        return nullptr;
    }
    // Counts as activity even if dispatch() then refuses the request because the session has not
    // been activated.
    s.last_activity = ServerClock::now();
    return &s;
}

void ServerCore::close_session(const std::shared_ptr<ServerSession>& s, StatusCode why) {
    // The ids are copied first because delete_subscription() erases from the map being walked.
    std::vector<std::uint32_t> ids;
    for (auto& [id, sub] : s->subscriptions) ids.push_back(id);
    for (std::uint32_t id : ids) delete_subscription(*s, id);
    // Publish requests wait in this queue for something to report. They are answered with the
    // reason before the session goes, or the client would wait for them until its own time-out; on
    // a closed connection send_fault() drops the answer.
    for (auto& p : s->publish_queue)
        if (auto c = p.connection.lock()) c->send_fault(p.request_id, p.request_handle, why);
    s->publish_queue.clear();
    _sessions.erase(s->token);
}

void ServerCore::dispatch(ServerConnection& c, std::uint32_t request_id, std::string_view body) {
    // What a request reads, writes or watches is current when it is served.
    refresh_values();
    // The decoder keeps its place: the type id is read here, the request itself later from the
    // same decoder. An exception from decoding or from a service is not caught in this method and
    // reaches ServerConnection::on_bytes(), which closes the connection.
    Decoder d(body, _config.decode_limits);
    const NodeId type = d.node_id();
    // Session services need an activated session of this channel; the others none.
    enum class Needs { Nothing, Session, Activated };
    // `tag` carries the request type without an object of it, and `method` is the service to call.
    // The request is decoded before the session is looked at, so that a refusal can carry the
    // client's request handle.
    auto run = [&](auto tag, auto method, Needs needs) {
        using Req = typename decltype(tag)::type;
        const Req req = d.read<Req>();
        ServerSession* s = nullptr;
        if (needs != Needs::Nothing) {
            StatusCode why;
            s = session_for(req.request_header, c, why);
            if (s && needs == Needs::Activated && !s->activated) {
                s = nullptr;
                why = status::BadSessionNotActivated;
            }
            if (!s) {
                c.send_fault(request_id, req.request_header.request_handle, why);
                return;
            }
        }
        // The context refers to the connection and to the header inside `req`, so it is valid for
        // this call only. A service that answers later, as a deferred write does, has to copy what
        // it needs.
        const Context ctx{c, request_id, req.request_header, s};
        (this->*method)(ctx, req);
    };
    // An id outside namespace 0, or one that is not numeric, becomes 0 and so ends in the default
    // branch as an unsupported service.
    const std::uint32_t t = type.namespace_index == 0 && type.id_type() == IdType::Numeric ? type.numeric() : 0;
    switch (t) {
    case GetEndpointsRequest::encoding_id: run(std::type_identity<GetEndpointsRequest>{}, &ServerCore::get_endpoints, Needs::Nothing); break;
    case FindServersRequest::encoding_id: run(std::type_identity<FindServersRequest>{}, &ServerCore::find_servers, Needs::Nothing); break;
    case CreateSessionRequest::encoding_id: run(std::type_identity<CreateSessionRequest>{}, &ServerCore::create_session, Needs::Nothing); break;
    // Activation needs a session but cannot ask for an activated one, since it is what sets that
    // flag. CloseSession is the same, so a client can give up a session it never activated.
    case ActivateSessionRequest::encoding_id: run(std::type_identity<ActivateSessionRequest>{}, &ServerCore::activate_session, Needs::Session); break;
    case CloseSessionRequest::encoding_id: run(std::type_identity<CloseSessionRequest>{}, &ServerCore::close_session_service, Needs::Session); break;
    case BrowseRequest::encoding_id: run(std::type_identity<BrowseRequest>{}, &ServerCore::browse, Needs::Activated); break;
    case BrowseNextRequest::encoding_id: run(std::type_identity<BrowseNextRequest>{}, &ServerCore::browse_next, Needs::Activated); break;
    case TranslateBrowsePathsToNodeIdsRequest::encoding_id:
        run(std::type_identity<TranslateBrowsePathsToNodeIdsRequest>{}, &ServerCore::translate, Needs::Activated);
        break;
    case ReadRequest::encoding_id: run(std::type_identity<ReadRequest>{}, &ServerCore::read, Needs::Activated); break;
    case WriteRequest::encoding_id: run(std::type_identity<WriteRequest>{}, &ServerCore::write, Needs::Activated); break;
    case CreateSubscriptionRequest::encoding_id:
        run(std::type_identity<CreateSubscriptionRequest>{}, &ServerCore::create_subscription, Needs::Activated);
        break;
    case ModifySubscriptionRequest::encoding_id:
        run(std::type_identity<ModifySubscriptionRequest>{}, &ServerCore::modify_subscription, Needs::Activated);
        break;
    case SetPublishingModeRequest::encoding_id:
        run(std::type_identity<SetPublishingModeRequest>{}, &ServerCore::set_publishing_mode, Needs::Activated);
        break;
    case DeleteSubscriptionsRequest::encoding_id:
        run(std::type_identity<DeleteSubscriptionsRequest>{}, &ServerCore::delete_subscriptions, Needs::Activated);
        break;
    case CreateMonitoredItemsRequest::encoding_id:
        run(std::type_identity<CreateMonitoredItemsRequest>{}, &ServerCore::create_monitored_items, Needs::Activated);
        break;
    case ModifyMonitoredItemsRequest::encoding_id:
        run(std::type_identity<ModifyMonitoredItemsRequest>{}, &ServerCore::modify_monitored_items, Needs::Activated);
        break;
    case DeleteMonitoredItemsRequest::encoding_id:
        run(std::type_identity<DeleteMonitoredItemsRequest>{}, &ServerCore::delete_monitored_items, Needs::Activated);
        break;
    case PublishRequest::encoding_id: run(std::type_identity<PublishRequest>{}, &ServerCore::publish, Needs::Activated); break;
    case RepublishRequest::encoding_id: run(std::type_identity<RepublishRequest>{}, &ServerCore::republish, Needs::Activated); break;
    // Sends no response: the connection is simply closed.
    case CloseSecureChannelRequest::encoding_id: c.close(); break;
    default: {
        // Every request begins with its header: answer with the handle it carries.
        const auto header = d.read<RequestHeader>();
        c.send_fault(request_id, header.request_handle, status::BadServiceUnsupported);
    }
    }
}

// ---------------------------------------------------------------------------------------------
// Discovery and session services

void ServerCore::get_endpoints(const Context& ctx, const GetEndpointsRequest& r) {
    GetEndpointsResponse resp;
    resp.endpoints = endpoints(r.endpoint_url);
    respond(ctx, resp);
}

void ServerCore::find_servers(const Context& ctx, const FindServersRequest& r) {
    FindServersResponse resp;
    // An empty filter matches every server. A filter that does not name this one gives an empty
    // list and a good answer, not a fault.
    const bool wanted = r.server_uris.empty() ||
                        std::find(r.server_uris.begin(), r.server_uris.end(), _config.application_uri) != r.server_uris.end();
    if (wanted) resp.servers.push_back(application(r.endpoint_url));
    respond(ctx, resp);
}

void ServerCore::create_session(const Context& ctx, const CreateSessionRequest& r) {
    // Sessions not yet activated are counted as well, both here and in the total. They stop
    // counting when they are closed or when housekeeping() finds them idle for too long.
    std::size_t on_this_connection = 0;
    for (const auto& [token, other] : _sessions)
        if (other->connection_id == ctx.connection.id()) ++on_this_connection;
    if (_sessions.size() >= _config.max_sessions || on_this_connection >= _config.max_sessions_per_connection) {
        ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadTooManySessions);
        return;
    }
    auto s = std::make_shared<ServerSession>();
    s->session_id = NodeId(1, Guid::random());
    // This token is the key of _sessions and what later requests have to present, so it is made of
    // 32 random bytes.
    s->token = NodeId(0, server_random_bytes(32));
    // NaN has to be caught before the clamp: std::clamp would return it as it is, and the
    // comparison in housekeeping() would then never find the session idle. NaN and infinity both
    // become 0 and so get the shortest timeout allowed.
    const double requested = std::isfinite(r.requested_session_timeout) ? r.requested_session_timeout : 0;
    s->timeout_ms = std::clamp(requested, _config.min_session_timeout_ms, _config.max_session_timeout_ms);
    s->connection_id = ctx.connection.id();
    _sessions.emplace(s->token, s);
    CreateSessionResponse resp;
    resp.session_id = s->session_id;
    resp.authentication_token = s->token;
    resp.revised_session_timeout = s->timeout_ms;
    resp.server_nonce = server_random_bytes(32);
    resp.server_endpoints = endpoints(r.endpoint_url);
    resp.max_request_message_size = _config.limits.max_message_size;
    respond(ctx, resp);
}

void ServerCore::activate_session(const Context& ctx, const ActivateSessionRequest& r) {
    // A refusal returns without touching the session, so one that was active before stays active
    // after a failed second activation.
    auto refuse = [&](StatusCode code) { ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, code); };
    const ExtensionObject& token = r.user_identity_token;
    try {
        // A request without any identity token is treated like an anonymous one; the policy id is
        // checked only when a token was really sent.
        if (token.is_empty() || token.type_id == NodeId(0, AnonymousIdentityToken::encoding_id)) {
            if (!_config.allow_anonymous) return refuse(status::BadIdentityTokenRejected);
            if (!token.is_empty()) {
                const auto anon = decode_extension<AnonymousIdentityToken>(token, _config.decode_limits);
                if (!anon || anon->policy_id != "anonymous") return refuse(status::BadIdentityTokenInvalid);
            }
        } else if (token.type_id == NodeId(0, UserNameIdentityToken::encoding_id)) {
            const auto user = decode_extension<UserNameIdentityToken>(token, _config.decode_limits);
            // Without a check_user callback a user name cannot be judged and is refused, just as a
            // token that does not decode or that names another policy.
            if (!_config.check_user || !user || user->policy_id != "username") return refuse(status::BadIdentityTokenInvalid);
            // No policy here can decrypt a password, so a token that names an encryption algorithm
            // is refused before the callback would see the encrypted bytes.
            if (!user->encryption_algorithm.empty()) return refuse(status::BadIdentityTokenInvalid);
            // Stays false if the callback throws, so a failing check denies access and the session
            // remains as it was.
            bool valid = false;
            try {
                valid = _config.check_user(user->user_name, user->password.data);
            } catch (const std::exception& e) {
                opcua_log().warning("OPC UA user check failed: {}", e.what());
            }
            if (!valid) return refuse(status::BadUserAccessDenied);
        } else {
            return refuse(status::BadIdentityTokenInvalid);
        }
    } catch (const UaError&) {
        // A malformed token is answered as a bad identity and the connection lives on; left to
        // itself the exception would reach on_bytes() and close it.
        return refuse(status::BadIdentityTokenInvalid);
    }
    ctx.session->activated = true;
    ActivateSessionResponse resp;
    resp.server_nonce = server_random_bytes(32);
    respond(ctx, resp);
}

void ServerCore::close_session_service(const Context& ctx, const CloseSessionRequest&) {
    auto it = _sessions.find(ctx.header.authentication_token);
    CloseSessionResponse resp;
    respond(ctx, resp);
    // The response goes out first. Publish requests still waiting in the session are then answered
    // with BadSessionClosed.
    if (it != _sessions.end()) close_session(it->second, status::BadSessionClosed);
}

// ---------------------------------------------------------------------------------------------
// View and attribute services

void ServerCore::browse(const Context& ctx, const BrowseRequest& r) {
    if (!r.view.view_id.is_null()) return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadViewIdUnknown);
    if (r.nodes_to_browse.empty()) return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadNothingToDo);
    if (r.nodes_to_browse.size() > _config.max_nodes_per_request)
        return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadTooManyOperations);
    BrowseResponse resp;
    // 0 means no limit, in which case all references go out in one answer and no continuation
    // point is made.
    const std::uint32_t max = r.requested_max_references_per_node;
    for (const BrowseDescription& b : r.nodes_to_browse) {
        BrowseResult result;
        std::vector<ReferenceDescription> refs;
        // A failed node has its status in its own result and does not stop the others; the results
        // keep the order of the request.
        result.status_code = _space->browse(b, refs);
        if (max != 0 && refs.size() > max) {
            // With no room for another continuation point, the rest could not be fetched later, so
            // the result carries no references at all instead of a list that looks complete.
            if (ctx.session->continuation_points.size() >= _config.max_browse_continuation_points) {
                result.status_code = status::BadNoContinuationPoints;
            } else {
                const ByteString cp = server_random_bytes(16);
                // The rest is kept in the session under random bytes that the client hands back.
                // With 25 references and a limit of 10, this stores 15 and the limit, and the
                // resize leaves the first 10 for the answer. The copy has to be made before the
                // resize drops them.
                ctx.session->continuation_points[cp.data] = {std::vector<ReferenceDescription>(refs.begin() + max, refs.end()), max};
                refs.resize(max);
                result.continuation_point = cp;
                result.references = std::move(refs);
            }
        } else {
            result.references = std::move(refs);
        }
        resp.results.push_back(std::move(result));
    }
    respond(ctx, resp);
}

void ServerCore::browse_next(const Context& ctx, const BrowseNextRequest& r) {
    if (r.continuation_points.empty()) return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadNothingToDo);
    if (r.continuation_points.size() > _config.max_nodes_per_request)
        return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadTooManyOperations);
    BrowseNextResponse resp;
    auto& points = ctx.session->continuation_points;
    for (const ByteString& cp : r.continuation_points) {
        BrowseResult result;
        auto it = points.find(cp.data);
        if (it == points.end()) {
            result.status_code = status::BadContinuationPointInvalid;
        } else if (r.release_continuation_points) {
            points.erase(it);
        } else {
            auto& rest = it->second.rest;
            // Goes on with the limit of the first browse: the 15 references left of 25 give 10 now
            // and 5 in the next call. The same point is returned until nothing is left, and then
            // it is removed.
            const std::size_t n = std::min<std::size_t>(rest.size(), it->second.max);
            result.references.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
            rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
            if (rest.empty()) points.erase(it);
            else result.continuation_point = cp;
        }
        resp.results.push_back(std::move(result));
    }
    respond(ctx, resp);
}

void ServerCore::translate(const Context& ctx, const TranslateBrowsePathsToNodeIdsRequest& r) {
    if (r.browse_paths.empty()) return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadNothingToDo);
    if (r.browse_paths.size() > _config.max_nodes_per_request)
        return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadTooManyOperations);
    TranslateBrowsePathsToNodeIdsResponse resp;
    for (const BrowsePath& p : r.browse_paths) resp.results.push_back(_space->translate(p));
    respond(ctx, resp);
}

void ServerCore::read(const Context& ctx, const ReadRequest& r) {
    auto fault = [&](StatusCode code) { ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, code); };
    if (!valid_timestamps(r.timestamps_to_return)) return fault(status::BadTimestampsToReturnInvalid);
    // Written as a negation so that NaN is refused too; `max_age < 0` would let it through.
    if (!(r.max_age >= 0)) return fault(status::BadMaxAgeInvalid);
    if (r.nodes_to_read.empty()) return fault(status::BadNothingToDo);
    if (r.nodes_to_read.size() > _config.max_nodes_per_request) return fault(status::BadTooManyOperations);
    ReadResponse resp;
    _space->read_many(r.nodes_to_read, r.timestamps_to_return, resp.results);
    // A value alone larger than the client takes is told so in its place; an answer too large
    // for the values together is refused whole (BadResponseTooLarge), as the client can ask
    // for fewer at a time.
    const std::size_t room = values_room(ctx.connection.send_body_limit());
    for (DataValue& d : resp.results)
        if (!d.value.is_null() && value_bytes_about(d.value) > room) as_too_large(d);
    respond(ctx, resp);
}

void WriteSettler::operator()(StatusCode result) const {
    // A settler made without a link, which is what defer_write_result() returns when there is
    // nothing to defer, can be called and does nothing.
    if (!_link) return;
    // Held while posting, so the core cannot be destroyed between the check and the use of its
    // io_context. This part may run on any thread; settle_write() runs on the io_context.
    std::lock_guard lock(_link->mutex);
    if (!_link->core) return;
    boost::asio::post(_link->core->io(), [link = _link, write = _write, item = _item, result] {
        ServerCore* core = nullptr;
        {
            std::lock_guard inner(link->mutex);
            core = link->core;
        }
        // Called after the lock is released, so sending an answer does not hold up settlers on
        // other threads. This relies on the core being destroyed when no handler is running, as
        // Server does by joining its thread first.
        if (core) core->settle_write(write, item, result);
    });
}

WriteSettler ServerCore::defer_write_result(std::size_t item) {
    // _writing is set only while the post-write handler runs for a client's write. Outside it, for
    // an index past the end, or for an item already refused, the caller gets an empty settler and
    // the result stays as it is.
    if (!_writing || item >= _writing->waiting.size() || !_writing->resp.results[item].is_good()) return {};
    // Asking twice for one item counts it once. Both settlers then stand for the same item and the
    // first result to arrive is the one used.
    if (!_writing->waiting[item]) {
        _writing->waiting[item] = 1;
        ++_writing->open;
    }
    if (!_settle_link) {
        // Made at the first deferral and then shared by the later settlers, so a server that
        // defers nothing needs no link.
        _settle_link = std::make_shared<WriteSettler::Link>();
        _settle_link->core = this;
    }
    return WriteSettler(_settle_link, _writing->id, item);
}

void ServerCore::settle_write(std::uint64_t write, std::size_t item, StatusCode result) {
    const auto it = _deferred.find(write);
    // Answered already, by the timer or because the last item was settled, or dropped in
    // shutdown(): the late result has nowhere to go.
    if (it == _deferred.end()) return;
    DeferredWrite& w = *it->second;
    // An item that never waited or has been settled before is left alone; otherwise a repeated
    // call would lower `open` twice and send the answer while another item was still waiting.
    if (item >= w.waiting.size() || !w.waiting[item]) return;
    w.waiting[item] = 0;
    w.resp.results[item] = result;
    // With two items deferred, the first result brings `open` to 1 and the second to 0, which
    // sends the answer without waiting for the timer.
    if (--w.open == 0) answer_deferred(write);
}

void ServerCore::answer_deferred(std::uint64_t write) {
    const auto it = _deferred.find(write);
    if (it == _deferred.end()) return;
    // The entry is taken out before anything else, because both the timer and the last settler
    // lead here. Whichever comes second finds nothing, so the client gets one answer.
    std::unique_ptr<DeferredWrite> w = std::move(it->second);
    _deferred.erase(it);
    // What has not been settled by now was handed on and not confirmed: it may still take.
    for (std::size_t i = 0; i < w->waiting.size(); ++i)
        if (w->waiting[i]) w->resp.results[i] = StatusCode(status::Uncertain);
    w->timer.cancel();
    const std::shared_ptr<ServerConnection> c = w->connection.lock();
    // The connection was held weakly while waiting. If the client has gone in the meantime, the
    // answer is dropped; the values remain written.
    if (!c || !c->is_open()) return;
    w->resp.response_header.timestamp = DateTime::now();
    w->resp.response_header.request_handle = w->request_handle;
    std::string body;
    encode_message_body(body, w->resp);
    c->send_message(w->request_id, body, w->request_handle);
}

std::chrono::milliseconds ServerCore::write_answer_wait(std::chrono::milliseconds hint) {
    // The answer has to cross back to the client before its time-out: a quarter of it, and at
    // least 50 ms, are left for that (half of a hint too short for both).
    const std::chrono::milliseconds margin = std::max(hint / 4, std::chrono::milliseconds(50));
    // A hint of 1000 ms leaves a margin of 250 and waits 750; 100 ms leaves 50 and waits 50. A
    // hint of 40 ms is below the least margin, so half of it, 20 ms, is used.
    return hint > margin ? hint - margin : hint / 2;
}

void ServerCore::write(const Context& ctx, const WriteRequest& r) {
    if (r.nodes_to_write.empty()) return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadNothingToDo);
    if (r.nodes_to_write.size() > _config.max_nodes_per_request)
        return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadTooManyOperations);
    // Every write starts as if it might be deferred, with its response inside this object. When
    // nothing is deferred the object simply ends with this call.
    auto pending = std::make_unique<DeferredWrite>(_io);
    WriteResponse& resp = pending->resp;
    // Callbacks are gathered here and run after the last item has been stored, so a callback sees
    // the results of the whole request and not a half-written set.
    std::vector<std::pair<std::function<void(const DataValue&)>, DataValue>> callbacks;
    for (const WriteValue& w : r.nodes_to_write) {
        DataValue stored;
        std::function<void(const DataValue&)> callback;
        bool in_node = false;
        // `true` applies the checks meant for clients, such as the access levels; write_local()
        // passes false for the server's own writes.
        const StatusCode s = _space->write(w, true, &stored, &callback, &in_node);
        resp.results.push_back(s);
        if (s.is_good()) {
            // The items watching the node are told only if the value was stored in the node
            // itself. The copy for the callback is moved afterwards, since this call still reads
            // it.
            if (in_node) on_value_changed(w.node_id, stored);
            if (callback) callbacks.emplace_back(std::move(callback), std::move(stored));
        }
    }
    // Callbacks run before the answer goes out, so a client that saw its write succeed knows
    // the owner of the variable has been told.
    for (auto& [callback, value] : callbacks) {
        try {
            callback(value);
        } catch (const std::exception& e) {
            // The value has been stored by now, so a failing callback is logged and the item keeps
            // its good result.
            opcua_log().warning("OPC UA write callback failed: {}", e.what());
        }
    }
    if (_post_write) {
        pending->id = ++_next_deferred;
        // One entry for each result, all at 0, and ready before the handler runs, because
        // defer_write_result() checks its index against this size.
        pending->waiting.assign(resp.results.size(), 0);
        _writing = pending.get();
        try {
            _post_write(r.nodes_to_write, resp.results);
        } catch (const std::exception& e) {
            opcua_log().warning("OPC UA post-write handler failed: {}", e.what());
        }
        // Cleared also after an exception, as that was caught above. A pointer left here would
        // outlive `pending` and be used by a later call to defer_write_result().
        _writing = nullptr;
    }
    if (pending->open == 0) return respond(ctx, resp);
    // The answer waits for the deferred items, and comes before the client gives up on it.
    std::chrono::milliseconds wait = DEFAULT_WRITE_ANSWER_WAIT;
    // A hint of 0 means the client named no time-out, so the default wait holds. In both cases the
    // cap below applies, so a very long hint cannot keep the entry around for as long.
    if (ctx.header.timeout_hint != 0) wait = write_answer_wait(std::chrono::milliseconds(ctx.header.timeout_hint));
    wait = std::min(wait, MAX_WRITE_ANSWER_WAIT);
    pending->connection = ctx.connection.shared_from_this();
    // Copied because the context and the request end with this call, while the answer may be sent
    // much later.
    pending->request_id = ctx.request_id;
    pending->request_handle = ctx.header.request_handle;
    const std::uint64_t id = pending->id;
    pending->timer.expires_after(wait);
    pending->timer.async_wait([this, id, alive = std::weak_ptr<bool>(_alive)](const boost::system::error_code& ec) {
        if (ec || !alive.lock()) return;
        answer_deferred(id);
    });
    // Entered after the handler has run, which is early enough: a settler called inside the
    // handler only posts its result, and that task cannot run before this one has returned.
    _deferred.emplace(id, std::move(pending));
}

StatusCode ServerCore::write_local(WriteValue item) {
    // The stored value is copied only for the items that watch the node.
    DataValue stored;
    // `false` leaves out the access levels, which are for clients. Without a watcher no copy is
    // asked for, and notify_written() then passes an empty value to value_changed(), which returns
    // at once for an unwatched node.
    const StatusCode s = _space->write(item, false, _watchers.count(item.node_id) ? &stored : nullptr);
    notify_written(std::move(item), s, std::move(stored));
    return s;
}

void ServerCore::notify_written(WriteValue item, StatusCode result, DataValue stored) {
    // A long text is copied once here for the node and once for the items watching it, however
    // often it changes: every further copy of it on this thread is time no client is served.
    if (result.is_good()) on_value_changed(item.node_id, std::move(stored));
    if (_post_write) {
        std::vector<WriteValue> items;
        // The item is moved into the list, so it must come after on_value_changed(), which still
        // needs its node id. The handler is also called for a refused write, with the refusal as
        // its result.
        items.push_back(std::move(item));
        try {
            _post_write(items, {result});
        } catch (const std::exception& e) {
            opcua_log().warning("OPC UA post-write handler failed: {}", e.what());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Subscription services

void ServerCore::create_subscription(const Context& ctx, const CreateSubscriptionRequest& r) {
    ServerSession& s = *ctx.session;
    // A session at its limit is refused before a subscription id is used up.
    if (s.subscriptions.size() >= _config.max_subscriptions_per_session)
        return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadTooManySubscriptions);
    auto sub = std::make_shared<ServerSubscription>(_io, ++_next_subscription_id);
    sub->session = _sessions.at(ctx.header.authentication_token);
    // As with session timeouts, NaN or infinity becomes 0 and then the shortest interval allowed;
    // the longest is 3600000 ms, one hour.
    const double interval = std::isfinite(r.requested_publishing_interval) ? r.requested_publishing_interval : 0;
    sub->publishing_interval = std::clamp(interval, _config.min_publishing_interval_ms, 3600000.0);
    // A requested count of 0 becomes 10, and larger ones are capped at 10000.
    sub->max_keep_alive_count = r.requested_max_keep_alive_count == 0 ? 10 : std::min<std::uint32_t>(r.requested_max_keep_alive_count, 10000);
    // The lifetime is at least three keep-alive periods: a keep-alive count of 10 with a requested
    // lifetime of 5 gives 30. The cap of 10000 above keeps the lower bound at 30000 or less, below
    // the upper one, as std::clamp requires.
    sub->lifetime_count = std::clamp<std::uint32_t>(r.requested_lifetime_count, sub->max_keep_alive_count * 3, 100000);
    sub->max_notifications = r.max_notifications_per_publish;
    sub->publishing_enabled = r.publishing_enabled;
    sub->priority = r.priority;
    // The first cycle answers at once, so the client learns the subscription works.
    sub->keep_alive_counter = sub->max_keep_alive_count - 1;
    // Entered in the session before its timer is armed and before the client learns the id, so no
    // request can name it too early.
    s.subscriptions.emplace(sub->id, sub);
    arm(sub);
    CreateSubscriptionResponse resp;
    resp.subscription_id = sub->id;
    resp.revised_publishing_interval = sub->publishing_interval;
    resp.revised_lifetime_count = sub->lifetime_count;
    resp.revised_max_keep_alive_count = sub->max_keep_alive_count;
    respond(ctx, resp);
}

void ServerCore::modify_subscription(const Context& ctx, const ModifySubscriptionRequest& r) {
    auto it = ctx.session->subscriptions.find(r.subscription_id);
    if (it == ctx.session->subscriptions.end())
        return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadSubscriptionIdInvalid);
    ServerSubscription& sub = *it->second;
    const double interval = std::isfinite(r.requested_publishing_interval) ? r.requested_publishing_interval : 0;
    // The same limits as in create_subscription(), so a change to one belongs in the other. Items
    // that took the publishing interval as their sampling interval keep the value they were given
    // then.
    sub.publishing_interval = std::clamp(interval, _config.min_publishing_interval_ms, 3600000.0);
    sub.max_keep_alive_count = r.requested_max_keep_alive_count == 0 ? 10 : std::min<std::uint32_t>(r.requested_max_keep_alive_count, 10000);
    sub.lifetime_count = std::clamp<std::uint32_t>(r.requested_lifetime_count, sub.max_keep_alive_count * 3, 100000);
    sub.max_notifications = r.max_notifications_per_publish;
    sub.priority = r.priority;
    // The running wait is cancelled and a new one armed, so the new interval counts from now and
    // two cycles never run side by side.
    sub.timer.cancel();
    arm(it->second);
    ModifySubscriptionResponse resp;
    resp.revised_publishing_interval = sub.publishing_interval;
    resp.revised_lifetime_count = sub.lifetime_count;
    resp.revised_max_keep_alive_count = sub.max_keep_alive_count;
    respond(ctx, resp);
}

void ServerCore::set_publishing_mode(const Context& ctx, const SetPublishingModeRequest& r) {
    if (r.subscription_ids.empty()) return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadNothingToDo);
    SetPublishingModeResponse resp;
    for (std::uint32_t id : r.subscription_ids) {
        auto it = ctx.session->subscriptions.find(id);
        if (it == ctx.session->subscriptions.end()) {
            // An unknown id spoils only its own result; the other subscriptions are still
            // switched.
            resp.results.push_back(status::BadSubscriptionIdInvalid);
            continue;
        }
        it->second->publishing_enabled = r.publishing_enabled;
        resp.results.push_back(status::Good);
    }
    respond(ctx, resp);
}

void ServerCore::delete_subscriptions(const Context& ctx, const DeleteSubscriptionsRequest& r) {
    if (r.subscription_ids.empty()) return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadNothingToDo);
    DeleteSubscriptionsResponse resp;
    for (std::uint32_t id : r.subscription_ids) {
        // Checked anew for each entry, so an id listed twice is Good the first time and invalid
        // the second.
        const bool found = ctx.session->subscriptions.count(id) != 0;
        if (found) delete_subscription(*ctx.session, id);
        resp.results.push_back(found ? status::Good : status::BadSubscriptionIdInvalid);
    }
    respond(ctx, resp);
    // With the last subscription gone, nothing would ever answer the publish requests still
    // queued, so they are refused now, after the response to the deletion itself.
    if (ctx.session->subscriptions.empty()) {
        for (auto& p : ctx.session->publish_queue)
            if (auto c = p.connection.lock()) c->send_fault(p.request_id, p.request_handle, status::BadNoSubscription);
        ctx.session->publish_queue.clear();
    }
}

void ServerCore::delete_subscription(ServerSession& session, std::uint32_t id) {
    auto it = session.subscriptions.find(id);
    if (it == session.subscriptions.end()) return;
    // A copy of the pointer, so the subscription outlives its removal from the map until the end
    // of this method.
    auto sub = it->second;
    std::vector<std::uint32_t> items;
    for (auto& [item_id, item] : sub->items) items.push_back(item_id);
    // Must come before the items are cleared, because unindex() looks up the item to learn which
    // node it watches.
    for (std::uint32_t item_id : items) unindex(*sub, item_id);
    // The min keeps the unsigned total from wrapping below 0, which would make
    // create_monitored_items() refuse everything from then on.
    _monitored_items -= std::min(_monitored_items, sub->items.size());
    sub->items.clear();
    sub->timer.cancel();
    sub->sample_timer.cancel();
    session.subscriptions.erase(it);
}

void ServerCore::unindex(ServerSubscription& sub, std::uint32_t item_id) {
    auto item = sub.items.find(item_id);
    if (item == sub.items.end()) return;
    // Items on other attributes or on computed values are not indexed; for them this finds no
    // node, or erases a key that is not there, and nothing changes.
    auto watched = _watchers.find(item->second.item.node_id);
    if (watched == _watchers.end()) return;
    watched->second.erase(watch_key(sub.id, item_id));
    if (watched->second.empty()) {
        // With the last watcher gone, the newest value kept for a later sample has no taker and
        // would hold its long text for nothing. It is erased first because its key is read from
        // the entry removed next.
        _newest.erase(watched->first);
        _watchers.erase(watched);
    }
}

namespace {

// Checks a monitored item's filter; nullopt for none, or the status that refuses it.
StatusCode parse_filter(const ExtensionObject& f, std::uint32_t attribute, const DecodeLimits& limits,
                        std::optional<DataChangeFilter>& out) {
    // Cleared first, so the caller's filter is empty unless the checks below all pass.
    out.reset();
    if (f.is_empty()) return status::Good;
    // A data change filter compares values, so it is accepted for the Value attribute and no
    // other. An empty filter has already passed, whatever the attribute.
    if (attribute != attr::Value) return status::BadFilterNotAllowed;
    if (f.type_id != NodeId(0, DataChangeFilter::encoding_id)) return status::BadMonitoredItemFilterUnsupported;
    try {
        const auto filter = decode_extension<DataChangeFilter>(f, limits);
        if (!filter) return status::BadMonitoredItemFilterInvalid;
        // The trigger is checked as a number, since an enum read from the wire can hold a value
        // outside its three names.
        const auto trigger = static_cast<std::int32_t>(filter->trigger);
        if (trigger < 0 || trigger > 2) return status::BadMonitoredItemFilterInvalid;
        if (filter->deadband_type == 2) return status::BadMonitoredItemFilterUnsupported;  // percent needs an EU range
        // The negated comparison refuses NaN together with negative deadbands. The type 2 was
        // dealt with before, so what passes is 0 or 1.
        if (filter->deadband_type > 2 || !(filter->deadband_value >= 0)) return status::BadDeadbandFilterInvalid;
        out = *filter;
    } catch (const UaError&) {
        return status::BadMonitoredItemFilterInvalid;
    }
    return status::Good;
}

}  // namespace

void ServerCore::create_monitored_items(const Context& ctx, const CreateMonitoredItemsRequest& r) {
    auto fault = [&](StatusCode code) { ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, code); };
    auto it = ctx.session->subscriptions.find(r.subscription_id);
    if (it == ctx.session->subscriptions.end()) return fault(status::BadSubscriptionIdInvalid);
    if (!valid_timestamps(r.timestamps_to_return)) return fault(status::BadTimestampsToReturnInvalid);
    if (r.items_to_create.empty()) return fault(status::BadNothingToDo);
    if (r.items_to_create.size() > _config.max_nodes_per_request) return fault(status::BadTooManyOperations);
    // A reference to the shared pointer, not to the subscription itself, because the watcher index
    // below takes its entry from it.
    auto& sub = it->second;
    CreateMonitoredItemsResponse resp;
    // Items made together are sampled together.
    const auto now = ServerClock::now();
    for (const MonitoredItemCreateRequest& c : r.items_to_create) {
        MonitoredItemCreateResult result;
        const auto mode = static_cast<std::int32_t>(c.monitoring_mode);
        std::optional<DataChangeFilter> filter;
        // The first read both tests the node and supplies the first value to report. Of the bad
        // statuses, only those that say the item itself is wrong refuse it; another, such as lost
        // communication, is accepted and reported as the current state.
        const DataValue initial = _space->read(c.item_to_monitor, TimestampsToReturn::Both);
        // Checked for every item, as each one created raises both counts: with two places left, a
        // request for three gets two items and one BadTooManyMonitoredItems.
        if (sub->items.size() >= _config.max_monitored_items_per_subscription || _monitored_items >= _config.max_monitored_items) {
            result.status_code = status::BadTooManyMonitoredItems;
        } else if (initial.status == status::BadNodeIdUnknown || initial.status == status::BadAttributeIdInvalid ||
                   initial.status == status::BadNotReadable || initial.status == status::BadIndexRangeInvalid ||
                   initial.status == status::BadDataEncodingInvalid) {
            result.status_code = initial.status;
        } else if (mode < 0 || mode > 2) {
            result.status_code = status::BadMonitoringModeInvalid;
        } else if (const StatusCode fs = parse_filter(c.requested_parameters.filter, c.item_to_monitor.attribute_id,
                                                      _config.decode_limits, filter);
                   fs.is_bad()) {
            result.status_code = fs;
        } else {
            MonitoredItem m;
            m.id = ++sub->next_item_id;
            m.client_handle = c.requested_parameters.client_handle;
            m.item = c.item_to_monitor;
            m.mode = c.monitoring_mode;
            const double requested = c.requested_parameters.sampling_interval;
            // A negative interval or NaN means the publishing interval; anything else is raised to
            // the least allowed, so 0 gives the fastest sampling the server offers.
            m.sampling_interval = !(requested >= 0) ? sub->publishing_interval
                                                    : std::max(requested, _config.min_sampling_interval_ms);
            // A requested size of 0 becomes 1, as an item needs room for at least its latest
            // value.
            m.queue_size = std::clamp<std::uint32_t>(c.requested_parameters.queue_size, 1, kMaxQueueSize);
            m.discard_oldest = c.requested_parameters.discard_oldest;
            m.filter = filter;
            m.timestamps = r.timestamps_to_return;
            const bool value = c.item_to_monitor.attribute_id == attr::Value;
            // A computed value is not stored by a write, so no change would ever be announced for
            // it. Such items stay out of _watchers below.
            m.computed = value && _space->is_computed(c.item_to_monitor.node_id);
            m.next_sample = now + interval_of(m);
            // The value just read is queued at once, so the first notification carries the current
            // state without waiting for a change.
            m.offer(initial, _held_texts);
            result.status_code = status::Good;
            result.monitored_item_id = m.id;
            result.revised_sampling_interval = m.sampling_interval;
            result.revised_queue_size = m.queue_size;
            // The index leads from a node to its items, so that value_changed() need not search
            // all subscriptions. The key joins the subscription and item ids, the item's in the
            // low 32 bits.
            if (value && !m.computed) _watchers[c.item_to_monitor.node_id].emplace(watch_key(sub->id, m.id), sub);
            sub->items.emplace(m.id, std::move(m));
            ++_monitored_items;
        }
        resp.results.push_back(std::move(result));
    }
    respond(ctx, resp);
}

void ServerCore::modify_monitored_items(const Context& ctx, const ModifyMonitoredItemsRequest& r) {
    auto fault = [&](StatusCode code) { ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, code); };
    auto it = ctx.session->subscriptions.find(r.subscription_id);
    if (it == ctx.session->subscriptions.end()) return fault(status::BadSubscriptionIdInvalid);
    if (!valid_timestamps(r.timestamps_to_return)) return fault(status::BadTimestampsToReturnInvalid);
    if (r.items_to_modify.empty()) return fault(status::BadNothingToDo);
    if (r.items_to_modify.size() > _config.max_nodes_per_request) return fault(status::BadTooManyOperations);
    auto& sub = *it->second;
    ModifyMonitoredItemsResponse resp;
    for (const MonitoredItemModifyRequest& m : r.items_to_modify) {
        MonitoredItemModifyResult result;
        auto item = sub.items.find(m.monitored_item_id);
        std::optional<DataChangeFilter> filter;
        if (item == sub.items.end()) {
            result.status_code = status::BadMonitoredItemIdInvalid;
        } else if (const StatusCode fs = parse_filter(m.requested_parameters.filter, item->second.item.attribute_id,
                                                      _config.decode_limits, filter);
                   fs.is_bad()) {
            result.status_code = fs;
        } else {
            MonitoredItem& mi = item->second;
            mi.client_handle = m.requested_parameters.client_handle;
            const double requested = m.requested_parameters.sampling_interval;
            mi.sampling_interval = !(requested >= 0) ? sub.publishing_interval : std::max(requested, _config.min_sampling_interval_ms);
            mi.queue_size = std::clamp<std::uint32_t>(m.requested_parameters.queue_size, 1, kMaxQueueSize);
            mi.discard_oldest = m.requested_parameters.discard_oldest;
            // Replaces the earlier filter as a whole; a request without one removes it. The
            // monitoring mode is not touched here.
            mi.filter = filter;
            mi.timestamps = r.timestamps_to_return;
            // A smaller queue is cut from the end the item chose. Values 1, 2, 3, 4 with a new
            // size of 2 leave 3, 4 when the oldest go, and 1, 2 otherwise.
            while (mi.queue.size() > mi.queue_size) {
                if (mi.discard_oldest) mi.queue.pop_front();
                else mi.queue.pop_back();
            }
            result.status_code = status::Good;
            result.revised_sampling_interval = mi.sampling_interval;
            result.revised_queue_size = mi.queue_size;
        }
        resp.results.push_back(std::move(result));
    }
    respond(ctx, resp);
}

void ServerCore::delete_monitored_items(const Context& ctx, const DeleteMonitoredItemsRequest& r) {
    auto it = ctx.session->subscriptions.find(r.subscription_id);
    if (it == ctx.session->subscriptions.end())
        return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadSubscriptionIdInvalid);
    if (r.monitored_item_ids.empty()) return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadNothingToDo);
    auto& sub = *it->second;
    DeleteMonitoredItemsResponse resp;
    for (std::uint32_t id : r.monitored_item_ids) {
        // An id listed twice is found once; the second time it is invalid, and the total is not
        // lowered again.
        if (!sub.items.count(id)) {
            resp.results.push_back(status::BadMonitoredItemIdInvalid);
            continue;
        }
        // Comes before the erase, as unindex() reads the watched node from the item.
        unindex(sub, id);
        sub.items.erase(id);
        --_monitored_items;
        resp.results.push_back(status::Good);
    }
    respond(ctx, resp);
}

void ServerCore::on_value_changed(const NodeId& node, const DataValue& value) { value_changed(node, value, nullptr); }

// The caller gives the value up, so value_changed() may take its texts for the shared copy and
// spare copying a long one.
void ServerCore::on_value_changed(const NodeId& node, DataValue&& value) { value_changed(node, value, &value.value); }

// Works in two passes. The first walks the watchers, lets them release older copies, and sorts
// them into those that take the value now and those that wait for their sample. The second makes
// at most one shared copy and hands it out. `spare` is null when the value must remain intact, and
// otherwise points to the same variant as `value`.
void ServerCore::value_changed(const NodeId& node, const DataValue& value, Variant* spare) {
    auto watched = _watchers.find(node);
    if (watched == _watchers.end()) return;
    // An older value that items were still to sample is no one's to take now.
    _newest.erase(node);
    const auto now = ServerClock::now();
    auto& items = watched->second;
    // Every item lets go of the older copies the value replaces before its one copy is made,
    // those whose sample comes later too: a value that fits once they have gone is never told
    // there is no room for it. The items that take the value now take it once all have.
    std::vector<MonitoredItem*> takers;
    bool later = false;  // items that take the whole value at their sample, later
    struct Comparing {
        // Before any copy goes: what the comparisons hold is let go of with the rest.
        void done() {
            t_compared_to = nullptr;
            t_compared.clear();
        }
        // Repeats the clearing for the case that an exception leaves the loop, so these never
        // point to a value that has gone.
        ~Comparing() { done(); }
    } comparing;
    t_compared_to = &value.value;
    for (auto it = items.begin(); it != items.end();) {
        auto sub = it->second.lock();
        // The subscription has ended; its entry is removed on the way, with the iterator taken
        // from erase().
        if (!sub) {
            it = items.erase(it);
            continue;
        }
        // The cast keeps the low 32 bits of the key, which are the item id.
        auto item = sub->items.find(static_cast<std::uint32_t>(it->first));
        if (item != sub->items.end() && item->second.mode != MonitoringMode::Disabled) {
            MonitoredItem& m = item->second;
            // An item with an index range sees only part of the value, so it cannot share the
            // whole copy and reads its own part below.
            const bool whole = m.item.index_range.empty();
            if (whole && !m.room_made && m.changes(value)) m.make_room();
            // A change that comes sooner than the item's interval waits for its sample, and
            // only the latest value is taken then.
            if (now >= m.next_sample) {
                // Kept as a plain pointer: nothing between here and the second pass adds or
                // removes items.
                if (whole) takers.push_back(&m);
                else sample(m, now, _space->read(m.item, TimestampsToReturn::Both));
            } else {
                // With an interval of 1000 ms and the next sample due at 5000, changes at 4200 and
                // 4700 both set this flag, and the sample at 5000 takes the later value. A change
                // at 5300 would be taken at once.
                m.changed = true;
                later = later || whole;
                arm_sampling(sub, m.next_sample);
            }
        }
        ++it;
    }
    // Called by hand and not left to the destructor, because the copies it lets go of must be free
    // before the new one is made.
    comparing.done();
    if (items.empty()) {
        _watchers.erase(watched);
        return;
    }
    let_go_of_replaced(node, value.value);
    // A long value gets its one copy now, for the items that take it now and for those that
    // sample it later (taking the value's own texts when the caller needs them no more).
    std::shared_ptr<const HeldVariant> copy;
    if ((later || !takers.empty()) && text_bytes_of(value.value) >= kShareTextsFrom) {
        copy = hold_variant(_held_texts, node, value.value, spare);
        // Kept for the items that sample later: sample_current() gives them this copy instead of
        // making another from the address space.
        if (copy && later) _newest[node] = NewestValue{head_of(value), copy};
    }
    if (copy) {
        for (MonitoredItem* m : takers) {
            // The same bookkeeping as in sample(), but offering the shared copy instead of the
            // value.
            m->changed = false;
            m->next_sample = now + interval_of(*m);
            m->offer(value, copy, _held_texts);
        }
        return;
    }
    struct Taking {
        // Both are reset however the scope is left, since `value` belongs to the caller and ends
        // after this call.
        ~Taking() {
            t_taken_by_all = nullptr;
            t_taken_copy.reset();
        }
    } taking;
    t_taken_by_all = &value.value;
    // `false`, because let_go_of_replaced() has already run for this value above.
    for (MonitoredItem* m : takers) sample(*m, now, value, false);
}

void ServerCore::sample_current(MonitoredItem& item, ServerClock::time_point now) {
    // The kept copy is the whole Value of a stored node, so computed items, other attributes and
    // index ranges read the address space instead.
    if (!item.computed && item.item.attribute_id == attr::Value && item.item.index_range.empty()) {
        if (const auto newest = _newest.find(item.item.node_id); newest != _newest.end()) {
            item.changed = false;
            item.next_sample = now + interval_of(item);
            item.offer(newest->second.head, newest->second.copy, _held_texts);
            return;
        }
    }
    sample(item, now, _space->read(item.item, TimestampsToReturn::Both));
}

void ServerCore::sample(MonitoredItem& item, ServerClock::time_point now, const DataValue& value, bool replaces) {
    item.changed = false;
    // Counted from the time of this sample, not from when it was due, so a late sample moves the
    // following ones and they do not bunch up.
    item.next_sample = now + interval_of(item);
    // Only a whole Value can replace a held text; a part of one says nothing about the rest.
    if (replaces && item.item.attribute_id == attr::Value && item.item.index_range.empty())
        let_go_of_replaced(item.item.node_id, value.value);
    item.offer(value, _held_texts);
}

void ServerCore::let_go_of_replaced(const NodeId& node, const Variant& newer) {
    const auto held = _held_texts.find(node);
    if (held == _held_texts.end()) return;
    auto old = held->second.lock();
    // The same value written again keeps its copy, so the items go on sharing it.
    if (old && old->value == newer) return;
    // The node's entry goes even if items still hold the old text, so that the next copy is
    // entered as the node's current one.
    _held_texts.erase(held);
    if (!old) return;
    // What the items watching the node hold of it: their last value (only its status and times
    // are needed once the value has changed) and their values not sent yet.
    const auto each_item = [&](const auto& f) {
        const auto watched = _watchers.find(node);
        if (watched == _watchers.end()) return;
        // Ended subscriptions are skipped and their entries left for value_changed() to remove, as
        // it may be the one iterating.
        for (auto& [key, weak] : watched->second) {
            auto sub = weak.lock();
            if (!sub) continue;
            auto item = sub->items.find(static_cast<std::uint32_t>(key));
            if (item != sub->items.end()) f(item->second);
        }
    };
    each_item([&](MonitoredItem& m) {
        if (m.last && m.last->value == old) m.last->value = no_value();
    });
    // Only the clients' queues hold it now: it moves into their share, or, with no room left
    // there, every item lets go of the values it has not sent yet, for the newest. The logic's
    // texts never make room for it.
    if (old.use_count() == 1 || old->move_to_clients()) return;
    // Reached when the old text is still queued somewhere and found no room in the clients' share.
    // Only the items with this very copy in their queue are asked to drop; the others keep their
    // unsent values.
    each_item([&](MonitoredItem& m) {
        if (std::any_of(m.queue.begin(), m.queue.end(), [&](const HeldValue& h) { return h.value == old; })) m.drop_older();
    });
}

void ServerCore::arm_sampling(const std::shared_ptr<ServerSubscription>& sub, ServerClock::time_point when) {
    // One timer serves all items of the subscription and is moved only to an earlier time. A wait
    // already set for 400 ms covers a request for 700, because sample_changed() arms it again for
    // what is left.
    if (when >= sub->sample_at) return;
    sub->sample_at = when;
    // Setting a new expiry cancels the wait before it, whose handler then gets an error and
    // returns.
    sub->sample_timer.expires_at(when);
    sub->sample_timer.async_wait([this, weak = std::weak_ptr(sub), alive = std::weak_ptr<bool>(_alive)](const boost::system::error_code& ec) {
        if (ec || alive.expired()) return;
        if (auto s = weak.lock()) {
            // Marks the timer as idle before sampling; otherwise arm_sampling() would take the
            // time just passed for an earlier wait and not arm again.
            s->sample_at = ServerClock::time_point::max();
            sample_changed(s);
        }
    });
}

void ServerCore::sample_changed(const std::shared_ptr<ServerSubscription>& sub) {
    const auto now = ServerClock::now();
    auto earliest = ServerClock::time_point::max();
    for (auto& [id, item] : sub->items) {
        // An item without a change since its last sample is passed over, so a quiet node costs no
        // read here.
        if (!item.changed) continue;
        // With changed items due at 100, 250 and 400 and the time at 250, the first two are
        // sampled and the timer is armed again for 400.
        if (now >= item.next_sample) sample_current(item, now);
        else earliest = std::min(earliest, item.next_sample);
    }
    // `max` means that no change is waiting, so the timer stays off until value_changed() arms it.
    if (earliest != ServerClock::time_point::max()) arm_sampling(sub, earliest);
}

}  // namespace velquor::protocols::opcua
