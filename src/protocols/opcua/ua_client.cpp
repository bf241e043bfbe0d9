/*
 * Runs an OPC UA client in which one background thread owns the socket, secure channel, timers and
 * subscriptions, while caller threads block on it. A service call encodes its request, posts it to
 * that thread, parks a completion in a table under the request id and waits on a future until its
 * deadline. Incoming chunks are reassembled and matched to that table by id. Opening runs Hello,
 * OpenSecureChannel, then, if a session is wanted, CreateSession, ActivateSession and a namespace
 * read. Token renewal, keep-alive reads and Publish requests run on the background thread itself,
 * so subscription handlers are called there and may not make blocking calls.
 */
#include "protocols/opcua/ua_client.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/error_log.h"
#include "core/thread_name.h"
#include "protocols/opcua/ua_ids.h"
#include "protocols/opcua/ua_secure_channel.h"
#include "protocols/opcua/ua_socket.h"
#include "protocols/opcua/ua_log.h"

namespace velquor::protocols::opcua {

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using asio::ip::tcp;


std::string ms_text(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

// Draws from the system's random source once per byte and keeps the low byte of each draw. Used
// for the session nonce, with n = 32.
ByteString random_bytes(std::size_t n) {
    std::random_device rd;
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rd());
    return ByteString{std::move(s)};
}

}  // namespace

// Named, not file-local: the client's state holds them, and its type is one the header declares (a
// unity build would warn about a member of a file-local type).
namespace ua_client_detail {

// What one step on the io thread came to. A default-built one stands for success with an empty
// body. BadTimeout with an empty detail is kept for a wait that ran out on this side; other
// time-outs carry a detail, and callers tell the two apart by that.
struct Outcome {
    StatusCode status;
    std::string detail;
    std::string body;
    bool not_sent = false;  // failed before the request left
};
using Completion = std::function<void(Outcome)>;

}  // namespace ua_client_detail

// Two sides share this state: caller threads, which may block, and the io thread, which may not.
// Members marked for the io thread carry no lock, so a caller reaches them by posting; the few
// that both sides need sit behind `mutex` or are atomics.
class Client::Impl {
public:
    using Outcome = ua_client_detail::Outcome;
    using Completion = ua_client_detail::Completion;

    explicit Impl(ClientConfig c)
        : cfg(std::move(c)), work(asio::make_work_guard(io)), resolver(io), renew_timer(io), keepalive_timer(io),
          retry_timer(io) {
        // Started in the constructor body, not in the initialiser list, so that the timers, maps
        // and flags declared after `thread` exist before the io thread can touch them.
        thread = std::thread([this] {
            set_thread_name("opcua-client");
            try {
                // The work guard keeps run() from returning while nothing is queued, as between
                // construction and the first connect.
                io.run();
            } catch (const std::exception& e) {
                opcua_log().error("OPC UA client thread ended: {}", e.what());
            }
        });
        thread_id = thread.get_id();
    }

    // Has to run on a thread other than the io thread, which could not join itself. Client's
    // destructor has disconnected by then, so the session is normally closed before the loop is
    // stopped.
    ~Impl() {
        work.reset();
        asio::post(io, [this] { close_internal(status::BadShutdown, "the client is shutting down", false); });
        io.stop();
        if (thread.joinable()) thread.join();
    }

    // -----------------------------------------------------------------------------------------
    // Caller side

    void check_caller(std::string_view service) const {
        // The answer to a blocking call is read by the io thread. Were that thread the one
        // waiting, nothing could complete the future and the call would sit until its deadline, so
        // it is refused at once.
        if (std::this_thread::get_id() == thread_id)
            throw UaError(status::BadInvalidState,
                          std::string(service) + ": a blocking call from a callback of the same client");
    }

    // Runs `step` on the io thread, which completes the outcome; waits until `deadline`.
    Outcome run_on_io(const std::function<void(Completion)>& step, Clock::time_point deadline,
                      const std::function<void()>& on_timeout) {
        // Shared rather than on the stack: after a time-out the caller returns while the step or
        // its completion may still be queued on the io thread and use the promise later.
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        // Settles the race between an answer and the time-out: the side that flips the flag first
        // decides the outcome. It also drops a second completion, which would make set_value
        // throw.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The step is captured by value, since it may run after the caller's own copy is gone.
        asio::post(io, [step, promise, done] {
            step([promise, done](Outcome o) {
                if (!done->exchange(true)) promise->set_value(std::move(o));
            });
        });
        if (future.wait_until(deadline) != std::future_status::ready) {
            if (!done->exchange(true)) {
                // The clean-up is posted after the step, so it runs behind it in the queue: a
                // pending entry the step has added is there to be erased.
                if (on_timeout) asio::post(io, on_timeout);
                return {status::BadTimeout, "", {}};
            }
        }
        // Reached as well when the deadline passed but the completion claimed the flag first. Its
        // set_value is then about to happen, so get() waits for a moment at most and the answer is
        // not thrown away.
        return future.get();
    }

    // Sends one encoded request and blocks for the body of its answer. `on_io` runs on the io
    // thread with a good body before the caller wakes and before any later chunk is handled, which
    // lets state such as channel tokens be in place in time.
    std::string transact(MessageKind kind, std::string body, std::string_view service, Clock::time_point deadline,
                         std::function<void(const std::string&)> on_io = {}) {
        check_caller(service);
        const std::uint32_t id = next_request_id.fetch_add(1);
        // Kept for the error text. It can be negative if the deadline has passed already, hence
        // the clamp to 0 where it is printed.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        Outcome o = run_on_io(
            [this, kind, id, body = std::move(body), on_io](Completion done) mutable {
                // The server may have closed the link before this end has read the close: a
                // request sent into it could not be read.
                if (phase == Phase::Open && conn && conn->peer_closed())
                    close_internal(status::BadConnectionClosed, "the server closed the connection", false);
                // The phase is tested here, on the thread that changes it, so it cannot change
                // between the test and the send. The refusal is marked not_sent and surfaces as
                // UaNotSentError, which tells the caller that the server has not seen the request.
                if (phase != Phase::Open) {
                    Outcome refused = not_connected();
                    refused.not_sent = true;
                    done(std::move(refused));
                    return;
                }
                if (on_io) {
                    // Wraps the completion: a UaError from on_io replaces the good outcome, so the
                    // caller fails too instead of going on with state that was not applied.
                    done = [on_io, done](Outcome r) {
                        if (r.status.is_good()) {
                            try {
                                on_io(r.body);
                            } catch (const UaError& e) {
                                r = {e.code(), e.detail(), {}};
                            }
                        }
                        done(std::move(r));
                    };
                }
                // Entered before sending, so that a connection closed during the send also
                // completes this request through close_internal.
                pending.emplace(id, std::move(done));
                try {
                    send(kind, id, body);
                } catch (const UaError& e) {
                    // Looked up again, not assumed: if the connection was closed in the meantime,
                    // close_internal has emptied the table and completed this request already.
                    auto it = pending.find(id);
                    if (it != pending.end()) {
                        auto d = std::move(it->second);
                        pending.erase(it);
                        d({e.code(), e.detail(), {}});
                    }
                }
            },
            deadline, [this, id] { pending.erase(id); });
        if (o.status == status::BadTimeout && o.detail.empty())
            throw UaError(status::BadTimeout, std::string(service) + ": no answer within " + ms_text(std::max(wait, std::chrono::milliseconds(0))));
        if (o.status.is_bad()) {
            // Details from the response decoder name the service already.
            const bool named = o.detail.rfind(std::string(service) + ":", 0) == 0 || o.detail.rfind(std::string(service) + " ", 0) == 0;
            if (o.not_sent) throw UaNotSentError(o.status, named ? o.detail : std::string(service) + ": " + o.detail);
            throw UaError(o.status, named ? o.detail : std::string(service) + ": " + o.detail);
        }
        return std::move(o.body);
    }

    // The earlier of the whole call's limit and one request's limit. With a request time-out of 5
    // s and 30 s left for the call, the request gets 5 s; with 2 s left it gets 2 s.
    Clock::time_point request_deadline(Clock::time_point call_deadline) const {
        return std::min(call_deadline, Clock::now() + cfg.request_timeout);
    }

    // Limit for one exchange of the opening. A handshake time-out of 0 or less means the request
    // time-out applies there as well.
    std::chrono::milliseconds handshake_step() const {
        return cfg.handshake_timeout.count() > 0 ? cfg.handshake_timeout : cfg.request_timeout;
    }

    // Built on caller threads and on the io thread alike. It locks `mutex`, which is not
    // recursive, so it must not be called with that lock held.
    RequestHeader header(std::chrono::milliseconds step = {}) const {
        RequestHeader h;
        {
            std::lock_guard lock(mutex);
            h.authentication_token = auth_token;
        }
        h.timestamp = DateTime::now();
        // The handle is drawn from its own counter and is not the request id; answers are matched
        // by request id.
        h.request_handle = next_handle.fetch_add(1);
        h.timeout_hint = static_cast<std::uint32_t>((step.count() > 0 ? step : cfg.request_timeout).count());
        return h;
    }

    // `step`: how long the answer may take (0: the request time-out), within `call_deadline`.
    template <UaEncodable Resp, UaEncodable Req>
    Resp call(Req req, Clock::time_point call_deadline, MessageKind kind = MessageKind::Message,
              std::function<void(const std::string&)> on_io = {}, std::chrono::milliseconds step = {}) {
        // Replaces whatever header the request came with, so the token current at this moment is
        // used. For ActivateSession that is the token CreateSession has just returned.
        req.request_header = header(step);
        std::string body;
        encode_message_body(body, req);
        const std::string_view service = Client::service_name(Req::type_name);
        const Clock::time_point deadline =
            step.count() > 0 ? std::min(call_deadline, Clock::now() + step) : request_deadline(call_deadline);
        // Decoding runs on the caller's thread, after transact has returned. A service fault
        // inside a well-formed answer is therefore raised here, unless on_io has refused the body
        // first.
        return decode_service_response<Resp>(transact(kind, std::move(body), service, deadline, std::move(on_io)), service,
                                             cfg.decode_limits);
    }

    // A disconnect from another thread since `epoch`: the connect under way is given up.
    bool cut_since(std::uint64_t epoch) const { return disconnect_calls.load() != epoch; }

    // `since`: the disconnect count a connect begun later than it is refused under; none: the
    // count at its start.
    void connect(const std::string& url, bool with_session, std::optional<std::uint64_t> since) {
        check_caller("connect");
        // Held for the whole opening: a second connect waits for it, and so does the closing half
        // of a disconnect from another thread.
        std::lock_guard op(connect_mutex);
        // Set before the count is read: a disconnect that finds it clear has been counted.
        connect_under_way.store(true);
        // Gives this connect its own number, by which a cut posted by disconnect() can tell
        // whether it still concerns the connect it was meant for.
        connect_serial.fetch_add(1);
        // Clears the flag on every way out, exceptions included. Declared after the lock, it is
        // destroyed first, so the flag is clear before another connect can take the mutex and set
        // it.
        struct Done {
            std::atomic<bool>& under_way;
            ~Done() { under_way.store(false); }
        } const done_at_end{connect_under_way};
        const std::uint64_t epoch = since ? *since : disconnect_calls.load();
        // Ends any earlier session and connection first. Subscription handlers are not told of
        // this closing.
        close_blocking();
        const Clock::time_point call_deadline = Clock::now() + cfg.call_timeout;
        const std::chrono::milliseconds step = handshake_step();
        const EndpointUrl ep = parse_endpoint_url(url);
        const std::string where = ep.host + ":" + std::to_string(ep.port);
        try {
            const Outcome hello = run_on_io(
                [this, ep, url, epoch](Completion done) {
                    // Cut before this (or, given `since`, before the connect began): nothing is
                    // opened behind it.
                    if (cut_since(epoch)) {
                        done({status::BadConnectionClosed, "disconnected while connecting", {}});
                        return;
                    }
                    start_connect(ep, url, std::move(done));
                },
                std::min(call_deadline, Clock::now() + step),
                [this] { close_internal(status::BadTimeout, "connect timed out", true); });
            // An empty detail means the wait ended on this side. The time-out handler posted by
            // run_on_io then closes the half-open attempt.
            if (hello.status == status::BadTimeout && hello.detail.empty())
                throw UaError(status::BadTimeout, "connect to " + where + ": no answer within " + ms_text(step));
            if (hello.status.is_bad()) throw UaError(hello.status, "connect to " + where + ": " + hello.detail);

            OpenSecureChannelRequest open;
            open.request_type = SecurityTokenRequestType::Issue;
            open.security_mode = MessageSecurityMode::None;
            open.requested_lifetime = cfg.secure_channel_lifetime_ms;
            // The token is applied on the io thread through on_io, so the channel id and send
            // token are set before CreateSession can be sent.
            call<OpenSecureChannelResponse>(open, call_deadline, MessageKind::Open,
                                            [this](const std::string& body) { apply_open_response(body); }, step);
            // Without a session the work ends here: `connected` stays false and no keep-alive is
            // started, although requests can be sent.
            if (with_session) {
                open_session(url, call_deadline, step);
                settle_open(call_deadline, where);
            }
        } catch (...) {
            // Undoes whatever stage was reached. If CreateSession had returned a token and the
            // link still holds, this closes that session on the server instead of leaving it to
            // time out.
            close_blocking();
            throw;
        }
    }

    // CreateSession, ActivateSession, then the namespace read, each limited by `step` and by what
    // is left of the whole call. Failures of the first two propagate to connect(); a UaError in
    // the third is absorbed.
    void open_session(const std::string& url, Clock::time_point call_deadline, std::chrono::milliseconds step) {
        CreateSessionRequest cs;
        cs.client_description.application_uri = cfg.application_uri;
        cs.client_description.product_uri = cfg.product_uri;
        cs.client_description.application_name = LocalizedText("en", cfg.application_name);
        cs.client_description.application_type = ApplicationType::Client;
        cs.endpoint_url = url;
        cs.session_name = cfg.session_name;
        cs.client_nonce = random_bytes(32);
        cs.requested_session_timeout = cfg.session_timeout_ms;
        cs.max_response_message_size = cfg.limits.max_message_size;
        const auto created = call<CreateSessionResponse>(cs, call_deadline, MessageKind::Message, {}, step);
        {
            // Stored before ActivateSession is built, because header() copies the token into that
            // request, and because close_blocking takes a non-null token as the sign that a
            // session exists.
            std::lock_guard lock(mutex);
            auth_token = created.authentication_token;
        }

        ActivateSessionRequest as;
        as.locale_ids = {"en"};
        const UserTokenType wanted = cfg.user_name.empty() ? UserTokenType::Anonymous : UserTokenType::UserName;
        const UserTokenPolicy policy = pick_token_policy(created.server_endpoints, wanted);
        if (wanted == UserTokenType::Anonymous) {
            as.user_identity_token = encode_extension(AnonymousIdentityToken{policy.policy_id});
        } else {
            UserNameIdentityToken t;
            t.policy_id = policy.policy_id;
            t.user_name = cfg.user_name;
            // The password goes out as plain bytes, which is why pick_token_policy accepts only
            // user name policies that ask for no encryption.
            t.password = ByteString{cfg.password};
            as.user_identity_token = encode_extension(t);
        }
        call<ActivateSessionResponse>(as, call_deadline, MessageKind::Message, {}, step);
        // The server's revised time-out decides the keep-alive pace; a value of 0 or less falls
        // back to what was requested.
        const double timeout = created.revised_session_timeout > 0 ? created.revised_session_timeout : cfg.session_timeout_ms;
        // The flag and the timer belong to the io thread, so they are set there. The post is
        // queued ahead of the namespace read below and thus runs before it.
        asio::post(io, [this, timeout] {
            session_active = true;
            start_keepalive(timeout);
        });
        // The namespace table, for "nsu=" texts; a server that does not answer it still serves.
        namespace_read_unanswered = false;
        try {
            ReadRequest r;
            r.nodes_to_read.push_back({NodeId(0, id::Server_NamespaceArray), attr::Value, {}, {}});
            const auto resp = call<ReadResponse>(r, call_deadline, MessageKind::Message, {}, step);
            if (!resp.results.empty() && resp.results[0].value.holds<std::string>()) {
                std::lock_guard lock(mutex);
                namespaces = resp.results[0].value.values<std::string>();
            }
        } catch (const UaError& e) {
            // A time-out of the server's own is its answer; no answer in time is none.
            namespace_read_unanswered = !dynamic_cast<const UaServerError*>(&e) &&
                                        (e.code() == status::BadTimeout || e.code() == status::BadRequestTimeout);
        }
    }

    // Connected only once the whole opening is through and the link still open: a client still
    // opening may be cut by a stop, and a link lost in the namespace read (which may fail
    // unnoticed) is no connection.
    void settle_open(Clock::time_point call_deadline, const std::string& where) {
        const Outcome o = run_on_io(
            [this](Completion done) {
                // Test and set happen in one turn of the io thread, so no close can slip in
                // between. A close that comes later sets `connected` back to false itself.
                if (phase != Phase::Open) {
                    done(not_connected());
                    return;
                }
                {
                    std::lock_guard lock(mutex);
                    connected = true;
                }
                done({});
            },
            // One turn of the io thread, not an exchange: not cut short by an opening that used
            // up the call's time.
            std::max(call_deadline, Clock::now() + std::chrono::seconds(1)), {});
        if (o.status.is_bad())
            throw UaError(o.status, "connect to " + where + ": " + (o.detail.empty() ? "the client did not answer" : o.detail));
    }

    // Returns the first usable policy in the server's order, looking only at endpoints without
    // message security, as that is the mode this client opens its channel in.
    static UserTokenPolicy pick_token_policy(const std::vector<EndpointDescription>& endpoints, UserTokenType wanted) {
        const char* kind = wanted == UserTokenType::Anonymous ? "anonymous" : "user name";
        std::string refused;
        for (const auto& e : endpoints) {
            if (e.security_mode != MessageSecurityMode::None) continue;
            for (const auto& p : e.user_identity_tokens) {
                if (p.token_type != wanted) continue;
                // An empty policy URI means the endpoint's own policy, which is None after the
                // filter above. A named policy other than None would need the password encrypted,
                // so it is skipped, but remembered for the error text. Anonymous tokens skip this
                // test, having nothing to encrypt.
                if (wanted == UserTokenType::UserName && !p.security_policy_uri.empty() &&
                    p.security_policy_uri != kSecurityPolicyNoneUri) {
                    refused = p.security_policy_uri;
                    continue;
                }
                return p;
            }
        }
        // Reached when no policy matched. A server offering user name login with encryption alone
        // gets this message, not the more general one below.
        if (!refused.empty())
            throw UaError(status::BadIdentityTokenRejected,
                          std::string("ActivateSession: the server wants the password encrypted (") + refused +
                              "), which needs message security");
        // With no endpoints listed there is nothing to choose from, so a conventional policy id is
        // tried and the server decides. A list that is present but lacks a match is an error.
        if (endpoints.empty()) {
            UserTokenPolicy p;
            p.token_type = wanted;
            p.policy_id = wanted == UserTokenType::Anonymous ? "anonymous" : "username";
            return p;
        }
        throw UaError(status::BadIdentityTokenRejected,
                      std::string("ActivateSession: the server offers no ") + kind + " login without security");
    }

    // Safe to call repeatedly and from any thread in the sense that it does not throw; from
    // another thread it returns after the closing steps, from a callback it only queues them.
    void disconnect() noexcept {
        if (std::this_thread::get_id() == thread_id) {
            // Queued, not run inline, so that the maps and the connection are not torn down
            // underneath the callback that is asking for it.
            asio::post(io, [this] { close_internal(status::BadConnectionClosed, "disconnected", false); });
            return;
        }
        // Counted before the flag is read, the mirror of connect(), which sets the flag before
        // reading the count. Whichever comes first, either this call sees a connect to cut or the
        // connect starts from a count that includes this call.
        disconnect_calls.fetch_add(1);
        // A handshake under way is cut rather than waited for: each of its steps may wait the
        // handshake time-out, and the caller is stopping.
        if (connect_under_way.load()) {
            // Ends the waits of the running connect at once by completing its outstanding step. If
            // the connect has not opened anything yet, close_internal finds nothing to do, and the
            // cut_since test in its first step stops it instead.
            asio::post(io, [this, serial = connect_serial.load()] {
                // A connect begun after this disconnect is not cut.
                if (serial == connect_serial.load())
                    close_internal(status::BadConnectionClosed, "disconnected while connecting", false);
            });
        }
        try {
            // Waits for the cut connect to unwind, then closes what is left.
            std::lock_guard op(connect_mutex);
            close_blocking();
        } catch (...) {
        }
    }

    // Session, channel and connection closed in order, each bounded by the time-outs.
    void close_blocking() {
        // Must not run on the io thread, since it waits for it. connect() and disconnect() call it
        // with connect_mutex held.
        bool had_session;
        {
            std::lock_guard lock(mutex);
            had_session = !auth_token.is_null();
        }
        const Clock::time_point call_deadline = Clock::now() + cfg.call_timeout;
        if (had_session) {
            try {
                CloseSessionRequest r;
                r.delete_subscriptions = true;
                // A failure here changes nothing about the outcome: the connection is closed next
                // in any case.
                call<CloseSessionResponse>(r, call_deadline);
            } catch (const UaError&) {
            }
        }
        run_on_io(
            [this](Completion done) {
                // CloseSecureChannel is sent only if a channel was opened; the id is 0 until the
                // first OpenSecureChannel answer. No answer is awaited, so nothing is entered in
                // `pending`.
                if (phase == Phase::Open && conn && channel && channel->channel_id() != 0) {
                    CloseSecureChannelRequest r;
                    r.request_header = header();
                    std::string body;
                    encode_message_body(body, r);
                    try {
                        send(MessageKind::Close, next_request_id.fetch_add(1), body);
                    } catch (const UaError&) {
                    }
                }
                // Graceful, so the CloseSecureChannel just queued can still leave. Handlers are
                // not notified, because the caller asked for this closing.
                close_internal(status::BadConnectionClosed, "disconnected", true, /*notify=*/false);
                done({});
            },
            call_deadline, {});
        std::lock_guard lock(mutex);
        // Repeated after close_internal because the step above may have timed out or found nothing
        // open.
        auth_token = NodeId();
        connected = false;
    }

    // -----------------------------------------------------------------------------------------
    // io thread

    enum class Phase { Idle, Connecting, AwaitAck, Open, Closed };

    // After a loss, gives the reason recorded by close_internal, so a later request reports, say,
    // "the server closed the connection" and not merely "not connected".
    Outcome not_connected() const {
        if (phase == Phase::Closed && close_status.is_bad()) return {close_status, close_detail, {}};
        return {status::BadServerNotConnected, "not connected", {}};
    }

    // Begins a fresh attempt: resolve, connect, Hello. `done` is completed by finish_hello or, if
    // the attempt is cut, by close_internal.
    void start_connect(const EndpointUrl& ep, const std::string& url, Completion done) {
        // Clears leftovers of an earlier connection before the fields below are reset, so old
        // pending completions run against the old state. The Publish ones, for example, count
        // publish_in_flight down before it is set to 0.
        close_internal(status::BadConnectionClosed, "reconnecting", false);
        phase = Phase::Connecting;
        close_status = StatusCode();
        close_detail.clear();
        hello_done = std::move(done);
        channel = std::make_unique<SecureChannel>();
        reader = ChunkReader(cfg.limits.receive_buffer_size);
        subs.clear();
        acks.clear();
        publish_in_flight = 0;
        publish_target = 2;
        session_active = false;
        // Asynchronous callbacks capture this number and compare it on arrival. close_internal
        // raises it too, so a resolve, connect or timer result belonging to a closed attempt is
        // ignored even if it was already queued when cancelled.
        const std::uint64_t attempt = ++connect_attempt;
        resolver.async_resolve(ep.host, std::to_string(ep.port),
                               [this, attempt, url, ep](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                                   if (attempt != connect_attempt || phase != Phase::Connecting) return;
                                   if (ec) {
                                       finish_hello({status::BadConnectionRejected, "cannot resolve " + ep.host + ": " + ec.message(), {}});
                                       return;
                                   }
                                   connecting = std::make_shared<tcp::socket>(io);
                                   asio::async_connect(*connecting, results,
                                                       [this, attempt, url](const boost::system::error_code& ec2, const tcp::endpoint&) {
                                                           if (attempt != connect_attempt || phase != Phase::Connecting) return;
                                                           if (ec2) {
                                                               finish_hello({status::BadConnectionRejected, ec2.message(), {}});
                                                               return;
                                                           }
                                                           on_connected(url);
                                                       });
                               });
    }

    void on_connected(const std::string& url) {
        // Takes over the connected socket; from here on `conn` and not `connecting` is what
        // close_internal has to close.
        conn = std::make_shared<SocketConnection>(std::move(*connecting));
        connecting.reset();
        const std::uint64_t attempt = connect_attempt;
        conn->start([this, attempt](std::string_view b) { if (attempt == connect_attempt) on_bytes(b); },
                    [this, attempt](const std::string& reason) {
                        if (attempt == connect_attempt)
                            close_internal(status::BadConnectionClosed,
                                           reason.empty() ? "the server closed the connection" : "connection lost: " + reason, false);
                    });
        // Until the Acknowledge arrives, send() refuses requests and handle_chunk refuses secure
        // channel messages.
        phase = Phase::AwaitAck;
        HelloMessage hello;
        hello.receive_buffer_size = cfg.limits.receive_buffer_size;
        hello.send_buffer_size = cfg.limits.send_buffer_size;
        hello.max_message_size = cfg.limits.max_message_size;
        hello.max_chunk_count = cfg.limits.max_chunk_count;
        hello.endpoint_url = url;
        conn->send(make_transport_message(MessageKind::Hello, hello));
    }

    void finish_hello(Outcome o) {
        // Taken out first, so that close_internal below does not complete it as well. The caller
        // is told after the closing, when the state is settled.
        auto done = std::move(hello_done);
        hello_done = nullptr;
        if (o.status.is_bad()) close_internal(o.status, o.detail, false);
        if (done) done(std::move(o));
    }

    // Bytes come in arbitrary pieces: the reader keeps a partial chunk until more arrive, and one
    // read may hold several chunks. A UaError while handling them ends the connection, since the
    // stream cannot be relied on past that point.
    void on_bytes(std::string_view bytes) {
        try {
            reader.append(bytes);
            // Tested again for each chunk, because handling one can close the connection and drop
            // `conn`.
            while (phase != Phase::Closed && conn) {
                const auto chunk = reader.next();
                if (!chunk) break;
                handle_chunk(*chunk);
            }
        } catch (const UaError& e) {
            close_internal(e.code(), "from the server: " + e.detail(), false);
        }
    }

    void handle_chunk(std::string_view chunk) {
        const ChunkHeader h = parse_chunk_header(chunk);
        switch (h.kind) {
        case MessageKind::Acknowledge: {
            if (phase != Phase::AwaitAck) throw UaError(status::BadTcpMessageTypeInvalid, "unexpected Acknowledge");
            const auto ack = decode<AcknowledgeMessage>(chunk.substr(kMessageHeaderSize));
            if (ack.receive_buffer_size < kMinBufferSize || ack.send_buffer_size < kMinBufferSize)
                throw UaError(status::BadConnectionRejected, "buffer sizes below 8192 bytes");
            // A chunk may be no larger than this side is set to send and the server is willing to
            // receive: 65536 here and 16384 there gives 16384. The message and chunk count limits
            // for sending come from the server, those for receiving from the configuration.
            channel->set_send_limits(std::min(cfg.limits.send_buffer_size, ack.receive_buffer_size),
                                     ack.max_message_size, ack.max_chunk_count);
            channel->set_receive_limits(cfg.limits.max_message_size, cfg.limits.max_chunk_count);
            // Set before finish_hello: the caller it wakes sends OpenSecureChannel next, and that
            // requires this phase.
            phase = Phase::Open;
            finish_hello({});
            return;
        }
        case MessageKind::Error: {
            const auto err = decode<ErrorMessage>(chunk.substr(kMessageHeaderSize));
            // An error message carrying a code that is not bad would look like success to those
            // waiting, so it is replaced.
            const StatusCode code = err.error.is_bad() ? err.error : status::BadUnexpectedError;
            const std::string detail = "the server ended the connection" + (err.reason.empty() ? std::string() : ": " + err.reason);
            // During the handshake the caller waits on hello_done; later there may be several
            // waiting requests, which close_internal fails together.
            if (hello_done) finish_hello({code, detail, {}});
            else close_internal(code, detail, false);
            return;
        }
        case MessageKind::Open:
        case MessageKind::Message:
        case MessageKind::Close: {
            if (phase != Phase::Open)
                throw UaError(status::BadTcpMessageTypeInvalid, "secure channel message before Acknowledge");
            auto msg = channel->receive(chunk);
            if (!msg) return;
            // The server answers with the new token once it has it: the older one may go.
            if (msg->kind == MessageKind::Message && msg->token_id == channel->send_token()) retire_older_tokens();
            deliver(std::move(*msg));
            return;
        }
        default: throw UaError(status::BadTcpMessageTypeInvalid, std::string(message_kind_text(h.kind)) + " from a server");
        }
    }

    // Matches an answer to its request by id. Answers may come in any order, and those to
    // timed-out requests find no entry and are dropped.
    void deliver(ChannelMessage msg) {
        auto it = pending.find(msg.request_id);
        if (it == pending.end()) return;  // its caller gave up waiting
        auto done = std::move(it->second);
        // Erased before the completion runs: it may add requests of its own, as a Publish answer
        // does, and an insertion can rehash the map and invalidate the iterator.
        pending.erase(it);
        if (msg.aborted)
            done({msg.abort_status.is_bad() ? msg.abort_status : status::BadUnexpectedError,
                  "the server aborted the response: " + msg.abort_reason, {}});
        else
            done({{}, {}, std::move(msg.body)});
    }

    // io thread only. Throws without queuing anything if the link is not open; the callers then
    // take back their own pending entry.
    void send(MessageKind kind, std::uint32_t request_id, std::string_view body) {
        if (!conn || phase != Phase::Open) throw UaError(status::BadServerNotConnected, "not connected");
        for (auto& c : channel->encode(kind, request_id, body)) conn->send(std::move(c));
        // Read by the keep-alive timer, so any request sent puts off the next keep-alive read.
        last_activity = Clock::now();
    }

    // Serves both the first opening and renewals. It runs inside the completion, so the new token
    // is in use before the next chunk is handled. Throwing makes the opening or the renewal fail.
    void apply_open_response(const std::string& body) {
        const auto resp = decode_service_response<OpenSecureChannelResponse>(body, "OpenSecureChannel", cfg.decode_limits);
        const ChannelSecurityToken& t = resp.security_token;
        // Id 0 marks a channel not opened yet and takes the server's id. On renewal the id has to
        // stay the same.
        if (channel->channel_id() == 0) channel->set_channel_id(t.channel_id);
        else if (t.channel_id != channel->channel_id())
            throw UaError(status::BadSecureChannelIdInvalid, "the renewed token names another secure channel");
        // The new token is accepted before it is used for sending. The older one is not dropped
        // here, as answers already on their way may still carry it.
        channel->accept_token(t.token_id);
        channel->set_send_token(t.token_id);
        const std::uint32_t lifetime = t.revised_lifetime ? t.revised_lifetime : cfg.secure_channel_lifetime_ms;
        {
            std::lock_guard lock(mutex);
            // `info` is blank after each close, so the first token of a connection is not counted
            // as a renewal.
            if (info.channel_id != 0) ++info.renewals;
            info.channel_id = t.channel_id;
            info.token_id = t.token_id;
            info.revised_lifetime_ms = lifetime;
        }
        // Renews at three quarters of the lifetime, leaving a quarter for the exchange: 3600000 ms
        // gives 2700000 ms, 45 minutes in. The 64-bit cast matters because times 3 overflows 32
        // bits for lifetimes above 1431655765 ms.
        renew_timer.expires_after(std::chrono::milliseconds(static_cast<std::int64_t>(lifetime) * 3 / 4));
        const std::uint64_t attempt = connect_attempt;
        renew_timer.async_wait([this, attempt](const boost::system::error_code& ec) {
            if (!ec && attempt == connect_attempt && phase == Phase::Open) renew_channel();
        });
    }

    void retire_older_tokens() {
        // Keep only the token in use once the server has used it.
        for (std::uint32_t id : retired_candidates)
            if (id != channel->send_token()) channel->retire_token(id);
        retired_candidates.clear();
    }

    // Runs on the io thread, so it cannot use the blocking call(); the answer is handled by a
    // completion instead. Requests go on under the old token until then.
    void renew_channel() {
        OpenSecureChannelRequest r;
        r.request_header = header();
        r.request_type = SecurityTokenRequestType::Renew;
        r.security_mode = MessageSecurityMode::None;
        r.requested_lifetime = cfg.secure_channel_lifetime_ms;
        std::string body;
        encode_message_body(body, r);
        const std::uint32_t id = next_request_id.fetch_add(1);
        // Noted before the answer replaces the send token, while its number can still be read from
        // the channel.
        retired_candidates.push_back(channel->send_token());
        pending.emplace(id, [this](Outcome o) {
            if (o.status.is_good()) {
                try {
                    apply_open_response(o.body);
                    return;
                } catch (const UaError& e) {
                    o = {e.code(), e.detail(), {}};
                }
            }
            // Without a new token the channel would lapse, so a failed renewal ends the
            // connection. When the failure is itself the result of a close, the phase is no longer
            // Open and no second close is made.
            if (phase == Phase::Open) close_internal(o.status, "secure channel renewal failed: " + o.detail, false);
        });
        try {
            send(MessageKind::Open, id, body);
        } catch (const UaError& e) {
            pending.erase(id);
            close_internal(e.code(), "secure channel renewal failed: " + e.detail(), false);
        }
    }

    // A session the server would drop after its time-out without traffic is kept alive with a
    // small read while the caller is idle.
    void start_keepalive(double session_timeout_ms) {
        // A third of the session time-out, held between 100 ms and one minute: 30000 ms gives
        // 10000, 1200000 gives 400000 and so 60000, 200 gives 66 and so 100.
        keepalive_interval = std::chrono::milliseconds(
            std::clamp(static_cast<std::int64_t>(session_timeout_ms / 3), std::int64_t{100}, std::int64_t{60000}));
        arm_keepalive();
    }

    void arm_keepalive() {
        const std::uint64_t attempt = connect_attempt;
        keepalive_timer.expires_after(keepalive_interval);
        keepalive_timer.async_wait([this, attempt](const boost::system::error_code& ec) {
            if (ec || attempt != connect_attempt || phase != Phase::Open || !session_active) return;
            // Skipped if something was sent within the interval. With a 10 s interval and a
            // request at 1 s, the tick at 10 s sees 9 s and skips, the one at 20 s sees 19 s and
            // reads. The silence thus stays below about two intervals, less than the session
            // time-out it was derived from.
            if (Clock::now() - last_activity >= keepalive_interval) {
                ReadRequest r;
                r.request_header = header();
                r.nodes_to_read.push_back({NodeId(0, id::Server_ServerStatus_State), attr::Value, {}, {}});
                std::string body;
                encode_message_body(body, r);
                const std::uint32_t id = next_request_id.fetch_add(1);
                // The value is of no interest, but the entry lets the answer be matched and
                // removed like any other.
                pending.emplace(id, [](Outcome) {});
                try {
                    send(MessageKind::Message, id, body);
                } catch (const UaError&) {
                    pending.erase(id);
                }
            }
            // The chain goes on after a skipped or failed read; it ends through the checks at the
            // top of the handler.
            arm_keepalive();
        });
    }

    // The single place where a connection ends, whatever the cause. It settles all state first and
    // then runs the completions and handlers, so code called from here already sees a closed
    // client. `graceful` lets queued bytes leave first; `notify` decides whether subscription
    // handlers are told.
    void close_internal(StatusCode why, const std::string& detail, bool graceful, bool notify = true) {
        // Makes repeated closes harmless: the first reason is kept and the handlers are not told
        // twice.
        if (phase == Phase::Idle || phase == Phase::Closed) {
            if (!conn && !connecting) return;
        }
        phase = Phase::Closed;
        close_status = why;
        close_detail = detail;
        // Outdates the callbacks of this connection; cancelling alone does not stop those already
        // queued for execution.
        ++connect_attempt;
        boost::system::error_code ec;
        resolver.cancel();
        renew_timer.cancel();
        keepalive_timer.cancel();
        retry_timer.cancel();
        if (connecting) {
            connecting->close(ec);
            connecting.reset();
        }
        if (conn) {
            auto c = std::move(conn);
            conn.reset();
            if (graceful) c->close_after_sending();
            else c->close();
        }
        session_active = false;
        {
            // With the token cleared, a later close_blocking does not try to close a session over
            // a link that is gone.
            std::lock_guard lock(mutex);
            connected = false;
            auth_token = NodeId();
            info = {};
        }
        auto hello = std::move(hello_done);
        hello_done = nullptr;
        if (hello) hello({why, detail, {}});
        // Moved out before the calls, so a completion that looks at or changes `pending` does not
        // disturb the loop. Blocked callers wake with `why` as their error.
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& [id, done] : waiting) done({why, detail, {}});
        auto gone = std::move(subs);
        subs.clear();
        if (notify) {
            for (auto& [id, sub] : gone) {
                if (!sub.on_status) continue;
                // Caught per handler, so that one that throws does not keep the others from being
                // told.
                try {
                    sub.on_status(id, why);
                } catch (const std::exception& e) {
                    opcua_log().warning("subscription status callback failed: {}", e.what());
                }
            }
        }
    }

    // -----------------------------------------------------------------------------------------
    // Subscriptions (io thread)

    struct Subscription {
        DataChangeHandler on_data;
        SubscriptionStatusHandler on_status;
        // Highest sequence number seen from Publish answers; 0 means none yet, so the first
        // notification cannot count as a gap.
        std::uint32_t last_sequence = 0;
    };

    // A refused CreateSubscription throws in the decoder, before anything is registered. Otherwise
    // the handlers are in place before the pump sends the Publish requests that could bring data
    // for them.
    void add_subscription(const std::string& body, DataChangeHandler on_data, SubscriptionStatusHandler on_status) {
        const auto resp = decode_service_response<CreateSubscriptionResponse>(body, "CreateSubscription", cfg.decode_limits);
        subs[resp.subscription_id] = Subscription{std::move(on_data), std::move(on_status), 0};
        // Lifts a target that BadTooManyPublishRequests had lowered to 1, so two requests are
        // tried again.
        publish_target = std::max(publish_target, 2);
        pump_publish();
    }

    // Keeps publish_target Publish requests waiting at the server, which needs one in hand to send
    // a notification. With no subscriptions left it stops, and add_subscription starts it again.
    void pump_publish() {
        while (phase == Phase::Open && session_active && !subs.empty() && publish_in_flight < publish_target) {
            PublishRequest r;
            r.request_header = header();
            r.request_header.timeout_hint = 0;  // held by the server until there is something to send
            // Acknowledgements collected since the last Publish travel with this one; further
            // requests sent in the same loop carry none.
            r.subscription_acknowledgements = std::move(acks);
            acks.clear();
            std::string body;
            encode_message_body(body, r);
            const std::uint32_t id = next_request_id.fetch_add(1);
            ++publish_in_flight;
            // Counted down whatever the outcome, before the answer is looked at, so the pump and
            // the target below work with the number still outstanding.
            pending.emplace(id, [this](Outcome o) {
                --publish_in_flight;
                on_publish_response(std::move(o));
            });
            try {
                send(MessageKind::Message, id, body);
            } catch (const UaError&) {
                pending.erase(id);
                --publish_in_flight;
                return;
            }
        }
    }

    void on_publish_response(Outcome o) {
        // Also reached from close_internal, which completes outstanding Publish requests after
        // setting the phase to Closed; sending more would be pointless then.
        if (phase != Phase::Open) return;
        if (o.status.is_bad()) return;  // the connection is going; close_internal tells the handlers
        PublishResponse resp;
        try {
            resp = decode_service_response<PublishResponse>(o.body, "Publish", cfg.decode_limits);
        } catch (const UaError& e) {
            const StatusCode c = e.code();
            if (c == status::BadTooManyPublishRequests) {
                // Settles on what the server does hold: with two sent and the second refused, one
                // is left in flight and the target becomes 1. No new request is sent here; the
                // answer to the remaining one keeps the pump going.
                publish_target = std::max(1, publish_in_flight);
                return;
            }
            // Nothing to publish for; the next add_subscription starts the pump again.
            if (c == status::BadNoSubscription) return;
            // The server let the waiting request expire. That is no fault of the subscription, so
            // a new one takes its place at once.
            if (c == status::BadTimeout || c == status::BadRequestTimeout) {
                pump_publish();
                return;
            }
            if (c == status::BadSessionIdInvalid || c == status::BadSessionClosed || c == status::BadSessionNotActivated ||
                c == status::BadShutdown || c == status::BadServerHalted) {
                // The session is gone for good, so the handlers are told and the emptied map stops
                // the pump. The connection itself is left open.
                drop_all_subscriptions(c);
                return;
            }
            // Anything else: try again a little later rather than in a tight loop.
            retry_timer.expires_after(std::chrono::seconds(1));
            retry_timer.async_wait([this, attempt = connect_attempt](const boost::system::error_code& ec) {
                if (!ec && attempt == connect_attempt) pump_publish();
            });
            return;
        }
        // Handlers run before the next Publish is sent, so its acknowledgements include this
        // notification, and a slow handler delays everything else on this thread.
        handle_notification(resp.subscription_id, resp.notification_message, true);
        pump_publish();
    }

    // Takes both published and republished messages. `check_gaps` is false for the latter: they
    // fill a gap, and must neither start new requests nor move the sequence mark.
    void handle_notification(std::uint32_t sub_id, const NotificationMessage& msg, bool check_gaps) {
        auto it = subs.find(sub_id);
        if (it == subs.end() || msg.notification_data.empty()) return;  // gone, or a keep-alive
        // Queued before the handlers run, so a message is acknowledged even if a handler throws.
        acks.push_back({sub_id, msg.sequence_number});
        Subscription& sub = it->second;
        if (check_gaps) {
            // After 5, a message numbered 9 means 6, 7 and 8 were missed, and those are asked for
            // again. Their data reaches the handler after that of 9, so handlers may see older
            // values later.
            if (sub.last_sequence != 0 && msg.sequence_number > sub.last_sequence + 1) {
                const std::uint32_t first = sub.last_sequence + 1;
                // At most 16 are requested: after 5, a message numbered 100 asks for 6 to 21, not
                // for all 94.
                const std::uint32_t last = std::min(msg.sequence_number - 1, first + 15);
                for (std::uint32_t s = first; s <= last; ++s) republish_async(sub_id, s);
            }
            sub.last_sequence = std::max(sub.last_sequence, msg.sequence_number);
        }
        for (const ExtensionObject& e : msg.notification_data) {
            try {
                if (auto dc = decode_extension<DataChangeNotification>(e, cfg.decode_limits)) {
                    // Looked up for each part anew, since a status change earlier in the same
                    // message may have removed the subscription.
                    auto found = subs.find(sub_id);
                    if (found != subs.end() && found->second.on_data) found->second.on_data(sub_id, dc->monitored_items);
                } else if (auto sc = decode_extension<StatusChangeNotification>(e, cfg.decode_limits)) {
                    auto found = subs.find(sub_id);
                    if (found == subs.end()) continue;
                    // Copied out before the erase destroys it. A bad status ends the subscription
                    // here, and the handler is called once it is gone.
                    auto handler = found->second.on_status;
                    if (sc->status.is_bad()) subs.erase(found);
                    if (handler) handler(sub_id, sc->status);
                }
            } catch (const std::exception& ex) {
                // A part that cannot be decoded or whose handler throws is logged and left out;
                // the remaining parts are still delivered.
                opcua_log().warning("OPC UA notification for subscription {} not delivered: {}", sub_id, ex.what());
            }
        }
    }

    // The io thread's counterpart to Client::republish: it does not wait, and the recovered
    // message goes to the subscription's handlers.
    void republish_async(std::uint32_t sub_id, std::uint32_t seq) {
        RepublishRequest r;
        r.request_header = header();
        r.subscription_id = sub_id;
        r.retransmit_sequence_number = seq;
        std::string body;
        encode_message_body(body, r);
        const std::uint32_t id = next_request_id.fetch_add(1);
        pending.emplace(id, [this, sub_id](Outcome o) {
            if (phase != Phase::Open || o.status.is_bad()) return;
            try {
                const auto resp = decode_service_response<RepublishResponse>(o.body, "Republish", cfg.decode_limits);
                handle_notification(sub_id, resp.notification_message, false);
            } catch (const UaError&) {
                // No longer held by the server: that notification is lost.
            }
        });
        try {
            send(MessageKind::Message, id, body);
        } catch (const UaError&) {
            pending.erase(id);
        }
    }

    // Forgets the subscriptions on this side without asking the server, for use once the session
    // has ended there.
    void drop_all_subscriptions(StatusCode why) {
        // The map is emptied first, so that handlers run when the subscriptions no longer exist
        // and cannot disturb the loop.
        auto gone = std::move(subs);
        subs.clear();
        for (auto& [id, sub] : gone)
            if (sub.on_status) {
                try {
                    sub.on_status(id, why);
                } catch (const std::exception& e) {
                    opcua_log().warning("subscription status callback failed: {}", e.what());
                }
            }
    }

    // -----------------------------------------------------------------------------------------

    asio::io_context io;
    // Read by both sides without a lock, so it must not change after construction.
    ClientConfig cfg;
    // Keeps io.run() going while idle; reset on destruction.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
    std::thread::id thread_id;
    // Serialises opening and closing. Taken before `mutex` where both are needed.
    std::mutex connect_mutex;
    std::atomic<bool> connect_under_way{false};
    std::atomic<std::uint64_t> connect_serial{0};
    std::atomic<std::uint64_t> disconnect_calls{0};

    // io thread only
    tcp::resolver resolver;
    asio::steady_timer renew_timer;
    asio::steady_timer keepalive_timer;
    asio::steady_timer retry_timer;
    // The socket while it is being connected. Once connected it is moved into `conn`, so at most
    // one of the two is set.
    std::shared_ptr<tcp::socket> connecting;
    std::shared_ptr<SocketConnection> conn;
    std::unique_ptr<SecureChannel> channel;
    ChunkReader reader;
    // Moves from Connecting through AwaitAck to Open, and to Closed from any of them; Idle is the
    // state before the first connect. Open means the Acknowledge has arrived, not that the secure
    // channel or a session exists.
    Phase phase = Phase::Idle;
    std::uint64_t connect_attempt = 0;
    StatusCode close_status;
    std::string close_detail;
    Completion hello_done;
    // Requests awaiting an answer, by request id. An entry leaves by its answer, its time-out, a
    // failed send or the close of the connection.
    std::unordered_map<std::uint32_t, Completion> pending;
    std::vector<std::uint32_t> retired_candidates;
    bool session_active = false;
    std::chrono::milliseconds keepalive_interval{20000};
    Clock::time_point last_activity = Clock::now();
    std::map<std::uint32_t, Subscription> subs;
    std::vector<SubscriptionAcknowledgement> acks;
    int publish_in_flight = 0;
    int publish_target = 2;

    // shared with callers
    mutable std::mutex mutex;
    NodeId auth_token;
    bool connected = false;
    Client::ChannelInfo info;
    std::vector<std::string> namespaces;
    // True if the namespace read of the last session opening got no answer in time, as opposed to
    // being refused.
    std::atomic<bool> namespace_read_unanswered{false};
    // Atomic because callers and the io thread both draw ids from it.
    mutable std::atomic<std::uint32_t> next_request_id{1};
    mutable std::atomic<std::uint32_t> next_handle{1};
};

// ---------------------------------------------------------------------------------------------

Client::Client(ClientConfig config) : _impl(std::make_unique<Impl>(std::move(config))) {}

// Disconnects while the io thread still runs, so that CloseSession can be exchanged; destroying
// the implementation then stops and joins that thread.
Client::~Client() { disconnect(); }

const ClientConfig& Client::config() const { return _impl->cfg; }

void Client::connect(const std::string& endpoint_url) { _impl->connect(endpoint_url, true, std::nullopt); }

// Takes a count read earlier from disconnects(). If it was 3 and another thread has disconnected
// since, the count is 4 and this connect is refused before it opens a socket.
void Client::connect(const std::string& endpoint_url, std::uint64_t unless_disconnected_after) {
    _impl->connect(endpoint_url, true, unless_disconnected_after);
}

std::uint64_t Client::disconnects() const { return _impl->disconnect_calls.load(); }

void Client::open_channel(const std::string& endpoint_url) { _impl->connect(endpoint_url, false, std::nullopt); }

void Client::disconnect() noexcept { _impl->disconnect(); }

Client::ChannelInfo Client::channel_info() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->info;
}

// True once a session is fully open. A connection made with open_channel does not count.
bool Client::is_connected() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->connected;
}

void Client::fill_header(RequestHeader& header) const { header = _impl->header(); }

std::string Client::transact(std::string body, std::string_view service) {
    return _impl->transact(MessageKind::Message, std::move(body), service,
                           _impl->request_deadline(Clock::now() + _impl->cfg.call_timeout));
}

// Turns "ReadRequest" into "Read" for error texts. A name that is just the suffix, or lacks it, is
// returned as it is. The result points into the argument's characters.
std::string_view Client::service_name(std::string_view request_type) {
    constexpr std::string_view suffix = "Request";
    if (request_type.size() > suffix.size() && request_type.substr(request_type.size() - suffix.size()) == suffix)
        request_type.remove_suffix(suffix.size());
    return request_type;
}

std::vector<EndpointDescription> Client::get_endpoints() {
    GetEndpointsRequest r;
    r.endpoint_url = "";
    return call<GetEndpointsResponse>(r).endpoints;
}

std::vector<ApplicationDescription> Client::find_servers() { return call<FindServersResponse>(FindServersRequest{}).servers; }

// Replaces a namespace URI by its index in the server's table: with the URI third in the table,
// "nsu=<uri>;s=Tag" becomes ns=2;s=Tag. Text without a URI needs no table; one with a URI fails if
// the namespace read brought none.
NodeId Client::resolve_node_id(std::string_view text) const {
    ExpandedNodeId e = parse_expanded_node_id(text);
    if (e.server_index != 0)
        throw UaError(status::BadNodeIdUnknown, "\"" + std::string(text) + "\": server index " +
                                                    std::to_string(e.server_index) + " names another server");
    if (!e.namespace_uri.empty()) {
        std::lock_guard lock(_impl->mutex);
        const auto& ns = _impl->namespaces;
        const auto it = std::find(ns.begin(), ns.end(), e.namespace_uri);
        if (it == ns.end())
            throw UaError(status::BadNodeIdUnknown,
                          "\"" + std::string(text) + "\": the server has no namespace " + e.namespace_uri);
        e.node_id.namespace_index = static_cast<std::uint16_t>(it - ns.begin());
    }
    // The move is explicit because a member of a local is not moved from automatically on return.
    return std::move(e.node_id);
}

std::vector<std::string> Client::namespace_array() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->namespaces;
}

bool Client::namespace_read_unanswered() const { return _impl->namespace_read_unanswered.load(); }

// One result per node, in the order asked. The status of a single node stays in its DataValue;
// exceptions are for the request as a whole.
std::vector<DataValue> Client::read(const std::vector<ReadValueId>& nodes, TimestampsToReturn timestamps,
                                    double max_age) {
    ReadRequest r;
    r.max_age = max_age;
    r.timestamps_to_return = timestamps;
    r.nodes_to_read = nodes;
    auto resp = call<ReadResponse>(std::move(r));
    // Callers pair results with nodes by index, and read_value takes the first without looking, so
    // a differing count is refused.
    if (resp.results.size() != nodes.size())
        throw UaError(status::BadUnknownResponse, "Read: " + std::to_string(resp.results.size()) + " results for " +
                                                      std::to_string(nodes.size()) + " nodes");
    return std::move(resp.results);
}

// Encodes and sends the request itself in order to set its own deadline. `wait` can shorten the
// usual limit but not extend it: with a request time-out of 5 s, 500 ms gives 500 ms and 10 s
// still gives 5 s.
DataValue Client::read_value(const NodeId& node, std::chrono::milliseconds wait) {
    ReadRequest r;
    r.timestamps_to_return = TimestampsToReturn::Both;
    r.nodes_to_read = {ReadValueId{node, attr::Value, {}, {}}};
    fill_header(r.request_header);
    std::string body;
    encode_message_body(body, r);
    const Clock::time_point deadline =
        std::min(_impl->request_deadline(Clock::now() + _impl->cfg.call_timeout), Clock::now() + wait);
    auto resp = decode_service_response<ReadResponse>(_impl->transact(MessageKind::Message, std::move(body), "Read", deadline),
                                                      "Read", config().decode_limits);
    if (resp.results.size() != 1)
        throw UaError(status::BadUnknownResponse, "Read: " + std::to_string(resp.results.size()) + " results for 1 node");
    // A bad status of the one node is raised as UaResultError, apart from the UaError of a failed
    // request, so callers can tell a node problem from a service problem.
    if (resp.results[0].status.is_bad()) throw UaResultError(resp.results[0].status, "Read " + node.to_string());
    return std::move(resp.results[0]);
}

DataValue Client::read_value(const NodeId& node) {
    auto results = read({ReadValueId{node, attr::Value, {}, {}}});
    if (results[0].status.is_bad()) throw UaResultError(results[0].status, "Read " + node.to_string());
    return std::move(results[0]);
}

std::vector<StatusCode> Client::write(const std::vector<WriteValue>& nodes) {
    WriteRequest r;
    r.nodes_to_write = nodes;
    auto resp = call<WriteResponse>(std::move(r));
    if (resp.results.size() != nodes.size())
        throw UaError(status::BadUnknownResponse, "Write: " + std::to_string(resp.results.size()) + " results for " +
                                                      std::to_string(nodes.size()) + " nodes");
    return std::move(resp.results);
}

// Writes the Value attribute with the local time as source timestamp, and turns a bad result for
// the node into an exception.
void Client::write_value(const NodeId& node, const Variant& value) {
    WriteValue w;
    w.node_id = node;
    w.attribute_id = attr::Value;
    w.value = DataValue(value);
    w.value.source_timestamp = DateTime::now();
    const auto results = write({w});
    if (results[0].is_bad()) throw UaResultError(results[0], "Write " + node.to_string());
}

std::vector<BrowseResult> Client::browse(const std::vector<BrowseDescription>& nodes,
                                         std::uint32_t max_references_per_node) {
    BrowseRequest r;
    r.requested_max_references_per_node = max_references_per_node;
    r.nodes_to_browse = nodes;
    auto resp = call<BrowseResponse>(std::move(r));
    if (resp.results.size() != nodes.size())
        throw UaError(status::BadUnknownResponse, "Browse: wrong number of results");
    return std::move(resp.results);
}

// Continues earlier Browse results. With `release` set, the server frees the points instead of
// returning more references.
std::vector<BrowseResult> Client::browse_next(const std::vector<ByteString>& points, bool release) {
    BrowseNextRequest r;
    r.release_continuation_points = release;
    r.continuation_points = points;
    auto resp = call<BrowseNextResponse>(std::move(r));
    if (resp.results.size() != points.size())
        throw UaError(status::BadUnknownResponse, "BrowseNext: wrong number of results");
    return std::move(resp.results);
}

// Collects all pages of one node: 100 references with a continuation point, then 40 without one,
// give 140. A bad status on any page throws, and what was collected is dropped.
std::vector<ReferenceDescription> Client::browse_all(const BrowseDescription& node) {
    auto results = browse({node});
    if (results[0].status_code.is_bad()) throw UaError(results[0].status_code, "Browse " + node.node_id.to_string());
    std::vector<ReferenceDescription> refs = std::move(results[0].references);
    ByteString cp = std::move(results[0].continuation_point);
    // A server that keeps handing out continuation points without references would loop.
    for (int rounds = 0; !cp.data.empty() && rounds < 10000; ++rounds) {
        auto next = browse_next({cp});
        if (next[0].status_code.is_bad()) throw UaError(next[0].status_code, "BrowseNext " + node.node_id.to_string());
        if (next[0].references.empty() && !next[0].continuation_point.data.empty()) {
            // The point is given back to the server before stopping, since servers hold a limited
            // number of them; the references found so far are returned.
            browse_next({next[0].continuation_point}, true);
            break;
        }
        refs.insert(refs.end(), next[0].references.begin(), next[0].references.end());
        cp = std::move(next[0].continuation_point);
    }
    return refs;
}

std::vector<BrowsePathResult> Client::translate_browse_paths(const std::vector<BrowsePath>& paths) {
    TranslateBrowsePathsToNodeIdsRequest r;
    r.browse_paths = paths;
    auto resp = call<TranslateBrowsePathsToNodeIdsResponse>(std::move(r));
    if (resp.results.size() != paths.size())
        throw UaError(status::BadUnknownResponse, "TranslateBrowsePathsToNodeIds: wrong number of results");
    return std::move(resp.results);
}

CreateSubscriptionResponse Client::create_subscription(const SubscriptionSettings& s, DataChangeHandler on_data,
                                                       SubscriptionStatusHandler on_status) {
    CreateSubscriptionRequest r;
    r.requested_publishing_interval = s.publishing_interval_ms;
    r.requested_lifetime_count = s.lifetime_count;
    r.requested_max_keep_alive_count = s.max_keep_alive_count;
    r.max_notifications_per_publish = s.max_notifications_per_publish;
    r.publishing_enabled = s.publishing_enabled;
    r.priority = s.priority;
    // Registered on the io thread before any publish response for it can be handled.
    return _impl->call<CreateSubscriptionResponse>(
        r, Clock::now() + _impl->cfg.call_timeout, MessageKind::Message,
        [this, on_data = std::move(on_data), on_status = std::move(on_status)](const std::string& body) {
            // Let through, the error would be rebuilt by transact as a plain UaError from its code
            // and detail. Swallowed here, it is raised by the decode on the caller's thread with
            // the type the decoder gives it.
            try {
                _impl->add_subscription(body, on_data, on_status);
            } catch (const UaError&) {
                // A refusal reaches the caller through the same body.
            }
        });
}

// publishing_enabled from the settings is not carried by this request; set_publishing_mode changes
// it. The handlers stay as registered.
ModifySubscriptionResponse Client::modify_subscription(std::uint32_t id, const SubscriptionSettings& s) {
    ModifySubscriptionRequest r;
    r.subscription_id = id;
    r.requested_publishing_interval = s.publishing_interval_ms;
    r.requested_lifetime_count = s.lifetime_count;
    r.requested_max_keep_alive_count = s.max_keep_alive_count;
    r.max_notifications_per_publish = s.max_notifications_per_publish;
    r.priority = s.priority;
    return call<ModifySubscriptionResponse>(r);
}

std::vector<StatusCode> Client::set_publishing_mode(bool enabled, const std::vector<std::uint32_t>& ids) {
    SetPublishingModeRequest r;
    r.publishing_enabled = enabled;
    r.subscription_ids = ids;
    return call<SetPublishingModeResponse>(r).results;
}

std::vector<StatusCode> Client::delete_subscriptions(const std::vector<std::uint32_t>& ids) {
    DeleteSubscriptionsRequest r;
    r.subscription_ids = ids;
    auto results = call<DeleteSubscriptionsResponse>(r).results;
    // The map belongs to the io thread, so the entries are removed there, once the server has
    // answered. Every id listed is forgotten, whatever its own result, and on_status is not
    // called. The plain pointer holds because the io thread is joined before the implementation
    // goes.
    asio::post(_impl->io, [impl = _impl.get(), ids] {
        for (std::uint32_t id : ids) impl->subs.erase(id);
    });
    return results;
}

// Results are in the order of `items`. The subscription's data handler may already run for the new
// items on the io thread before this returns, so it should not depend on the results being at
// hand.
std::vector<MonitoredItemCreateResult> Client::create_monitored_items(std::uint32_t sub,
                                                                      const std::vector<MonitoredItemCreateRequest>& items,
                                                                      TimestampsToReturn ts) {
    CreateMonitoredItemsRequest r;
    r.subscription_id = sub;
    r.timestamps_to_return = ts;
    r.items_to_create = items;
    auto resp = call<CreateMonitoredItemsResponse>(r);
    if (resp.results.size() != items.size())
        throw UaError(status::BadUnknownResponse, "CreateMonitoredItems: wrong number of results");
    return std::move(resp.results);
}

std::vector<MonitoredItemModifyResult> Client::modify_monitored_items(std::uint32_t sub,
                                                                      const std::vector<MonitoredItemModifyRequest>& items,
                                                                      TimestampsToReturn ts) {
    ModifyMonitoredItemsRequest r;
    r.subscription_id = sub;
    r.timestamps_to_return = ts;
    r.items_to_modify = items;
    auto resp = call<ModifyMonitoredItemsResponse>(r);
    if (resp.results.size() != items.size())
        throw UaError(status::BadUnknownResponse, "ModifyMonitoredItems: wrong number of results");
    return std::move(resp.results);
}

std::vector<StatusCode> Client::delete_monitored_items(std::uint32_t sub, const std::vector<std::uint32_t>& ids) {
    DeleteMonitoredItemsRequest r;
    r.subscription_id = sub;
    r.monitored_item_ids = ids;
    return call<DeleteMonitoredItemsResponse>(r).results;
}

// Hands the message to the caller; the subscription's handlers are not called and no
// acknowledgement is queued for it.
NotificationMessage Client::republish(std::uint32_t sub, std::uint32_t seq) {
    RepublishRequest r;
    r.subscription_id = sub;
    r.retransmit_sequence_number = seq;
    return call<RepublishResponse>(r).notification_message;
}

}  // namespace velquor::protocols::opcua
