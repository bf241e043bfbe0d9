#include "protocols/opcua/ua_server_core.h"
#include "protocols/opcua/ua_server_internal.h"

// Publishing: Publish and Republish, the subscriptions' ticks, and the data messages they send.
#include "protocols/opcua/ua_log.h"

namespace velquor::protocols::opcua {

// ---------------------------------------------------------------------------------------------
// Publishing

void ServerCore::publish(const Context& ctx, const PublishRequest& r) {
    ServerSession& s = *ctx.session;
    PendingPublish p;
    p.request_id = ctx.request_id;
    p.request_handle = ctx.header.request_handle;
    p.connection = ctx.connection.weak_from_this();
    if (ctx.header.timeout_hint != 0) p.deadline = ServerClock::now() + std::chrono::milliseconds(ctx.header.timeout_hint);
    for (const SubscriptionAcknowledgement& a : r.subscription_acknowledgements) {
        auto it = s.subscriptions.find(a.subscription_id);
        if (it == s.subscriptions.end()) {
            p.ack_results.push_back(status::BadSubscriptionIdInvalid);
            continue;
        }
        auto& q = it->second->retransmission;
        auto m = std::find_if(q.begin(), q.end(), [&](const NotificationMessage& n) { return n.sequence_number == a.sequence_number; });
        if (m == q.end()) {
            p.ack_results.push_back(status::BadSequenceNumberUnknown);
        } else {
            q.erase(m);
            it->second->recount_retransmission();
            p.ack_results.push_back(status::Good);
        }
    }
    if (s.subscriptions.empty()) return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadNoSubscription);
    if (s.publish_queue.size() >= _config.max_publish_requests_per_session)
        return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadTooManyPublishRequests);
    s.publish_queue.push_back(std::move(p));
    for (auto& [id, sub] : s.subscriptions) sub->lifetime_counter = 0;
    serve_late(s);
}

void ServerCore::republish(const Context& ctx, const RepublishRequest& r) {
    auto it = ctx.session->subscriptions.find(r.subscription_id);
    if (it == ctx.session->subscriptions.end())
        return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadSubscriptionIdInvalid);
    const auto& q = it->second->retransmission;
    auto m = std::find_if(q.begin(), q.end(), [&](const NotificationMessage& n) { return n.sequence_number == r.retransmit_sequence_number; });
    if (m == q.end()) return ctx.connection.send_fault(ctx.request_id, ctx.header.request_handle, status::BadMessageNotAvailable);
    RepublishResponse resp;
    resp.notification_message = *m;
    respond(ctx, resp);
}

void ServerCore::arm(const std::shared_ptr<ServerSubscription>& sub) {
    sub->timer.expires_after(std::chrono::microseconds(static_cast<std::int64_t>(sub->publishing_interval * 1000)));
    sub->timer.async_wait([this, weak = std::weak_ptr(sub), alive = std::weak_ptr<bool>(_alive)](const boost::system::error_code& ec) {
        if (ec || alive.expired()) return;
        if (auto s = weak.lock()) on_tick(s);
    });
}

void ServerCore::expire_publish_requests(ServerSession& session) {
    const auto now = ServerClock::now();
    for (auto it = session.publish_queue.begin(); it != session.publish_queue.end();) {
        if (it->deadline && *it->deadline < now) {
            if (auto c = it->connection.lock()) c->send_fault(it->request_id, it->request_handle, status::BadTimeout);
            it = session.publish_queue.erase(it);
        } else {
            ++it;
        }
    }
}

void ServerCore::on_tick(const std::shared_ptr<ServerSubscription>& sub) {
    auto session = sub->session.lock();
    if (!session || !session->subscriptions.count(sub->id)) return;
    refresh_values();
    expire_publish_requests(*session);
    // Computed values are read when due; a change that is due goes into this publish rather
    // than wait for its sampling timer.
    const auto now = ServerClock::now();
    for (auto& [id, item] : sub->items) {
        if (item.mode == MonitoringMode::Disabled || now < item.next_sample || !(item.computed || item.changed)) continue;
        sample_current(item, now);
    }
    bool sent = false;
    if (sub->publishing_enabled && sub->has_notifications()) {
        sent = send_publish(*session, *sub, false);
        if (!sent) sub->late = true;
    } else if (++sub->keep_alive_counter >= sub->max_keep_alive_count) {
        sent = send_publish(*session, *sub, true);
        if (!sent) sub->late = true;
    }
    // A client that still reads what it was sent is no client that has gone.
    if (!sent && sub->late && !sub->held_for_reader && ++sub->lifetime_counter >= sub->lifetime_count) {
        // Nobody collects its notifications any more: tell the client if it still can, and drop it.
        if (!session->publish_queue.empty()) {
            PendingPublish p = std::move(session->publish_queue.front());
            session->publish_queue.pop_front();
            if (auto c = p.connection.lock()) {
                PublishResponse resp;
                resp.response_header.timestamp = DateTime::now();
                resp.response_header.request_handle = p.request_handle;
                resp.subscription_id = sub->id;
                resp.results = p.ack_results;
                resp.notification_message.sequence_number = sub->next_sequence;
                resp.notification_message.publish_time = DateTime::now();
                StatusChangeNotification change;
                change.status = status::BadTimeout;
                resp.notification_message.notification_data.push_back(encode_extension(change));
                std::string body;
                encode_message_body(body, resp);
                c->send_message(p.request_id, body, p.request_handle);
            }
        }
        delete_subscription(*session, sub->id);
        return;
    }
    arm(sub);
}

std::size_t ServerCore::message_share() const {
    return kMessagesOnTheirWay / std::max<std::size_t>(1, _connections.size());
}

std::size_t ServerCore::retransmission_share() const {
    std::size_t subscriptions = 0;
    for (const auto& [token, s] : _sessions) subscriptions += s->subscriptions.size();
    return std::min(kRetransmissionBytes, kRetransmissionTotal / std::max<std::size_t>(1, subscriptions));
}

namespace publishing {

// The bytes a value takes in a message, about.
std::size_t notification_bytes(const Variant& v) { return value_bytes_about(v); }

// The values a data message carries, in order. The items with values waiting give one each in
// turn, from the item the last message stopped at, round and round while there is `room`: every
// item with a change has its turn, whatever its place among the items, and a long text at the
// front never keeps the items after it from being sent. It carries at least one value. With
// `short_only`, only short values, each item's up to its first long one.
// When it is full at `limit` values, the next one starts after the last it carries.
struct PlannedMessage {
    std::vector<MonitoredItem*> values;  // the item of each value, an item's in its queue's order
    std::size_t bytes = 0;
    std::uint32_t next_item = 0;  // where the next message starts
    // Whether it carries long texts, and what sending it from the held values adds to the
    // clients' share (the values no message on its way is sent from yet).
    bool refers = false;
    std::size_t pins = 0;
};

PlannedMessage plan_message(ServerSubscription& sub, std::size_t room, std::size_t most, std::size_t limit, bool short_only) {
    PlannedMessage plan;
    plan.next_item = sub.next_item;
    std::vector<MonitoredItem*> ring;
    const auto start = sub.items.lower_bound(sub.next_item);
    const auto add = [&](auto from, auto to) {
        for (auto it = from; it != to; ++it)
            if (it->second.mode == MonitoringMode::Reporting && !it->second.queue.empty()) ring.push_back(&it->second);
    };
    add(start, sub.items.end());
    add(sub.items.begin(), start);
    std::vector<std::size_t> taken(ring.size(), 0);
    const MonitoredItem* last = nullptr;
    const MonitoredItem* stopped = nullptr;
    for (bool more = true; more && plan.values.size() < limit;) {
        more = false;
        for (std::size_t k = 0; k < ring.size() && plan.values.size() < limit; ++k) {
            MonitoredItem& m = *ring[k];
            if (taken[k] >= m.queue.size()) continue;
            HeldValue& queued = m.queue[taken[k]];
            if (!queued.variant().is_null() && notification_bytes(queued.variant()) > most) queued.make_too_large();
            const std::size_t next = notification_bytes(queued.variant());
            // Short values go beside a first value larger than the room too (a counter in the
            // subscription of texts larger than a connection's part), within what the client takes.
            const std::size_t fits = next > kShortValue ? room : std::min(most, std::max(room, plan.bytes) + kShortBeside);
            // A value that does not fit waits, and its item's later ones behind it; the next
            // message starts with it. Shorter values of the items after it still go.
            if ((short_only && next > kShortValue) || (!plan.values.empty() && next > fits - std::min(plan.bytes, fits))) {
                if (!stopped && !short_only) stopped = &m;
                taken[k] = m.queue.size();
                continue;
            }
            plan.bytes += next;
            if (const HeldValue& v = m.queue[taken[k]]; text_bytes_of(v.variant()) >= kShareTextsFrom) {
                plan.refers = true;
                plan.pins += v.value->pin_cost();
            }
            plan.values.push_back(&m);
            ++taken[k];
            last = &m;
            more = true;
        }
    }
    if (short_only) return plan;
    if (stopped) plan.next_item = stopped->id;
    else if (last) plan.next_item = last->id == std::numeric_limits<std::uint32_t>::max() ? 0 : last->id + 1;
    return plan;
}

// A value's encoding, its long texts not copied: the body refers to them where the held value
// keeps them, and holds the value while the message is on its way.
void add_variant(PiecedBody& body, const std::shared_ptr<const HeldVariant>& held) {
    const Variant& v = held->value;
    std::string own;
    Encoder e(own);
    if (!v.holds<std::string>() || !v.dimensions().empty() || text_bytes_of(v) < kShareTextsFrom) {
        e.variant(v);
        body.add_own(own);
        return;
    }
    const std::shared_ptr<const void> pin = std::make_shared<ValuePin>(held);
    e.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(v.type()) | (v.is_array() ? 0x80 : 0)));
    const auto& texts = v.values<std::string>();
    if (v.is_array()) e.raw(static_cast<std::int32_t>(texts.size()));
    for (const std::string& t : texts) {
        e.raw(static_cast<std::int32_t>(t.size()));
        if (t.size() < kShareTextsFrom) {
            own.append(t);
            continue;
        }
        body.add_own(own);
        own.clear();
        body.refer(t, pin);
    }
    body.add_own(own);
}

// A queued value as a DataValue: its head (status and times) around its value.
void add_data_value(PiecedBody& body, const HeldValue& v) {
    std::string head;
    Encoder(head).data_value(v.head);
    if (v.variant().is_null()) {
        body.add_own(head);
        return;
    }
    head[0] = static_cast<char>(head[0] | 0x01);
    body.add_own(std::string_view(head).substr(0, 1));
    add_variant(body, v.value);
    body.add_own(std::string_view(head).substr(1));
}

// The Publish answer `resp` (without notification data) carrying the data change of `values`
// (client handle, value): as encode_message_body would write it, with the long texts referred to.
PiecedBody publish_body(const PublishResponse& resp, const std::vector<std::pair<std::uint32_t, HeldValue>>& values) {
    PiecedBody dcn;
    std::string own;
    Encoder e(own);
    e.raw(static_cast<std::int32_t>(values.size()));
    for (const auto& [handle, value] : values) {
        e.raw(handle);
        dcn.add_own(own);
        own.clear();
        add_data_value(dcn, value);
    }
    e.write(std::vector<DiagnosticInfo>{});
    dcn.add_own(own);
    own.clear();
    // The answer with no notification ends with its empty list of them, then its results.
    std::string whole;
    encode_message_body(whole, resp);
    std::string tail;
    Encoder t(tail);
    t.write(resp.results);
    t.write(resp.diagnostic_infos);
    const std::size_t at = whole.size() - tail.size() - 4;
    PiecedBody body;
    body.add_own(std::string_view(whole).substr(0, at));
    e.raw(std::int32_t{1});
    e.node_id(NodeId(0, DataChangeNotification::encoding_id));
    e.u8(static_cast<std::uint8_t>(ExtensionObject::Encoding::Binary));
    e.raw(static_cast<std::int32_t>(dcn.size()));
    body.add_own(own);
    body.append(std::move(dcn));
    body.add_own(std::string_view(whole).substr(at + 4));
    return body;
}

}  // namespace publishing

using namespace publishing;

void ServerCore::on_connection_drained(ServerConnection& c) {
    std::vector<std::shared_ptr<ServerSession>> bound;
    for (auto& [token, s] : _sessions)
        if (s->connection_id == c.id()) bound.push_back(s);
    for (auto& s : bound) serve_late(*s);
}

bool ServerCore::send_publish(ServerSession& session, ServerSubscription& sub, bool keep_alive) {
    sub.held_for_reader = false;
    const std::size_t share = message_share();
    const std::size_t limit = sub.max_notifications ? sub.max_notifications : std::numeric_limits<std::size_t>::max();
    while (!session.publish_queue.empty()) {
        auto c = session.publish_queue.front().connection.lock();
        bool short_only = false;
        // No more than the client takes in one message and its share of what goes to clients:
        // the rest goes in the next publish (more_notifications), rather than a message it
        // refuses, which would end the connection and leave every value queued.
        const std::size_t most = c ? c->send_body_limit() : 0;
        const std::size_t takes = values_room(most);
        const std::size_t room = std::min(share, takes);
        // What the message takes while it is made and handed on: its values and their encoding
        // (two copies at a time), asked for in the clients' share before it is made and counted
        // once, going over to the connection as its chunks do. It is made no larger than half
        // the room left in the share, and carries at least one value.
        const std::size_t fit = std::min(room, client_room() / 2);
        const std::size_t kept_share = retransmission_share();
        PlannedMessage plan;
        // A message too large to keep for Republish that carries long texts is sent from the
        // values the items hold: nothing of them copied but a chunk at a time as the socket takes
        // it, and each value counted once in the share for all the messages sent from it.
        bool streamed = false;
        if (c && c->is_open() && !keep_alive) {
            // A client still reading earlier answers waits while its next message would pass its
            // share, and every message waits while the clients' share has no room for it: the
            // server gives way, never the logic.
            const std::size_t unsent = c->unsent_bytes();
            plan = plan_message(sub, fit, takes, limit, false);
            streamed = plan.refers && plan.bytes > kept_share;
            const std::size_t cost = streamed ? plan.pins + 128 * plan.values.size() : 2 * plan.bytes;
            const bool wait = unsent > kUnsentBeforeData || (!streamed && unsent != 0 && unsent + plan.bytes > share) ||
                              !client_room_for(cost);
            if (wait) {
                // Its short values go on their own while its share has room for them: a counter
                // beside long texts must not stand still until the client has read them, nor
                // behind a long message on its way (nor until other clients' texts leave room:
                // its message holds no long text).
                plan = plan_message(sub, fit, takes, limit, true);
                streamed = false;
                if (plan.values.empty() || unsent + plan.bytes > std::max(share, kShortBehind) ||
                    !client_room_for(2 * plan.bytes)) {
                    sub.held_for_reader = true;
                    return false;
                }
                short_only = true;
            }
        }
        const std::size_t planned = streamed ? 0 : plan.bytes;
        ClientTextBytes building(2 * planned);
        PendingPublish p = std::move(session.publish_queue.front());
        session.publish_queue.pop_front();
        if (!c || !c->is_open()) continue;
        PublishResponse resp;
        resp.response_header.timestamp = DateTime::now();
        resp.response_header.request_handle = p.request_handle;
        resp.subscription_id = sub.id;
        resp.results = std::move(p.ack_results);
        NotificationMessage& msg = resp.notification_message;
        msg.publish_time = DateTime::now();
        msg.sequence_number = sub.next_sequence;
        if (!keep_alive) {
            if (!short_only) sub.next_item = plan.next_item;
            sub.next_sequence = sub.next_sequence == 0xFFFFFFFFu ? 1 : sub.next_sequence + 1;
        }
        if (streamed) {
            for (const NotificationMessage& m : sub.retransmission) resp.available_sequence_numbers.push_back(m.sequence_number);
            std::vector<std::pair<std::uint32_t, HeldValue>> values;
            values.reserve(plan.values.size());
            for (MonitoredItem* item : plan.values) {
                values.emplace_back(item->client_handle, std::move(item->queue.front()));
                item->queue.pop_front();
            }
            resp.more_notifications = sub.has_notifications();
            PiecedBody body = publish_body(resp, values);
            c->send_pieces(p.request_id, std::move(body), p.request_handle);
            sub.keep_alive_counter = 0;
            sub.lifetime_counter = 0;
            sub.late = resp.more_notifications;
            return true;
        }
        if (!keep_alive) {
            DataChangeNotification dcn;
            dcn.monitored_items.reserve(plan.values.size());
            for (MonitoredItem* item : plan.values) {
                dcn.monitored_items.push_back({item->client_handle, item->queue.front().taken()});
                item->queue.pop_front();
            }
            msg.notification_data.push_back(encode_extension(dcn));
            resp.more_notifications = sub.has_notifications();
        }
        // The messages kept for retransmission once this one joins them: the newest, at most
        // kRetransmissionQueue of them and the subscription's share of kRetransmissionTotal,
        // while the texts have room for its copy beside the message on its way.
        const bool keep = !keep_alive && message_bytes(msg) <= kept_share && client_room_for(message_bytes(msg));
        if (keep) {
            std::size_t held = message_bytes(msg);
            for (const NotificationMessage& m : sub.retransmission) held += message_bytes(m);
            while (!sub.retransmission.empty() &&
                   (sub.retransmission.size() >= kRetransmissionQueue || held > kept_share)) {
                held -= message_bytes(sub.retransmission.front());
                sub.retransmission.pop_front();
            }
            sub.recount_retransmission();
        }
        for (const NotificationMessage& m : sub.retransmission) resp.available_sequence_numbers.push_back(m.sequence_number);
        if (keep) resp.available_sequence_numbers.push_back(msg.sequence_number);
        std::string body;
        encode_message_body(body, resp);
        if (planned != 0) building.set(2 * body.size());
        // Kept as it was sent, without a copy: the response is done with it. A message not kept
        // goes before its chunks are made.
        if (keep) {
            sub.retransmission.push_back(std::move(msg));
            sub.recount_retransmission();
        } else {
            msg.notification_data = {};
        }
        c->send_message(p.request_id, body, p.request_handle, &building);
        sub.keep_alive_counter = 0;
        sub.lifetime_counter = 0;
        sub.late = resp.more_notifications;
        return true;
    }
    return false;
}

void ServerCore::serve_late(ServerSession& session) {
    // Highest priority first; each late subscription gets what it waits for.
    std::vector<std::shared_ptr<ServerSubscription>> late;
    for (auto& [id, sub] : session.subscriptions)
        if (sub->late) late.push_back(sub);
    std::stable_sort(late.begin(), late.end(), [](const auto& a, const auto& b) { return a->priority > b->priority; });
    for (auto& sub : late) {
        while (sub->late && !session.publish_queue.empty()) {
            const bool data = sub->publishing_enabled && sub->has_notifications();
            if (!send_publish(session, *sub, !data)) break;
        }
    }
}

}  // namespace velquor::protocols::opcua
