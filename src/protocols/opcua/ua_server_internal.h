#pragma once
// What the server core's parts share: the values monitored items hold, the items, subscriptions
// and sessions. Internal to the OPC UA server; used on its io thread.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/steady_timer.hpp>

#include "core/text_budget.h"
#include "protocols/opcua/ua_server_core.h"

namespace velquor::protocols::opcua {

namespace server_detail {

using ServerClock = std::chrono::steady_clock;

constexpr std::size_t kRetransmissionQueue = 10;
// What a subscription keeps of its sent messages for Republish: a message past it (long texts) is
// not kept, since the client's copy is already on its way and a second one would only take room
// from the values themselves. Its Republish is answered BadMessageNotAvailable.
constexpr std::size_t kRetransmissionBytes = std::size_t{1} << 20;
// What every subscription's kept messages take together, in the clients' share of the texts: with
// many subscriptions each keeps its part of it (and at most kRetransmissionBytes).
constexpr std::size_t kRetransmissionTotal = std::size_t{8} << 20;
// The values queued for clients whose tag has a newer value since, in the clients' share: past
// it, an item's values not yet sent go for its newest one (the overflow bit tells the gap).
constexpr std::size_t kReplacedValues = std::size_t{16} << 20;
// A client that has not yet read this much of earlier answers gets no new data: its values wait
// in its queues (where newer ones replace older ones) rather than pile up unsent.
constexpr std::size_t kUnsentBeforeData = std::size_t{256} << 10;
// What the encoded messages on their way to every client take together: what the clients' share
// of the texts leaves beside the replaced values and the kept messages. Each connection's share
// is its part of it: a message is made no larger than the share (the rest goes in the next one),
// and a client whose unread answers and next message would pass it waits for its data, so the
// server holds no more for its clients however many there are. A message always carries at least
// one value: one larger than the share goes once the client has read everything before it.
constexpr std::size_t kMessagesOnTheirWay = CLIENT_TEXT_SHARE - kReplacedValues - kRetransmissionTotal;
// A value that takes no more than this in a message is short: short values never wait behind
// long texts their client has no room for yet; they go in a message of their own.
constexpr std::size_t kShortValue = 4096;
// A message of short values goes while its client has no more than this not yet taken (a long
// message on its way), or its share when that is larger.
constexpr std::size_t kShortBehind = std::size_t{4} << 20;
// What short values may add to a message whose first value is larger than its room.
constexpr std::size_t kShortBeside = std::size_t{64} << 10;
constexpr std::uint32_t kMaxQueueSize = 1000;
// StatusCode info bits: the value is a DataValue status with the overflow flag.
constexpr std::uint32_t kOverflowBits = 0x480;

inline bool valid_timestamps(TimestampsToReturn t) {
    const auto v = static_cast<std::int32_t>(t);
    return v >= 0 && v <= 3;
}

inline void apply_timestamps(DataValue& v, TimestampsToReturn t) {
    if (t == TimestampsToReturn::Source || t == TimestampsToReturn::Neither) {
        v.server_timestamp = {};
        v.server_picoseconds = 0;
    }
    if (t == TimestampsToReturn::Server || t == TimestampsToReturn::Neither) {
        v.source_timestamp = {};
        v.source_picoseconds = 0;
    }
}

inline std::optional<double> as_number(const Variant& v, std::size_t i) {
    return std::visit(
        [i](const auto& values) -> std::optional<double> {
            using V = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return std::nullopt;
            } else {
                using E = typename V::value_type;
                if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, bool>) {
                    if (i < values.size()) return static_cast<double>(values[i]);
                }
                return std::nullopt;
            }
        },
        v.storage());
}

// An absolute deadband: numbers (or all elements of numeric arrays of one length) within it
// count as unchanged.
inline bool within_deadband(const Variant& a, const Variant& b, double deadband) {
    if (a.type() != b.type() || a.is_array() != b.is_array() || a.length() != b.length()) return false;
    for (std::size_t i = 0; i < a.length(); ++i) {
        const auto x = as_number(a, i), y = as_number(b, i);
        if (!x || !y) return a == b;
        if (std::fabs(*x - *y) > deadband) return false;
    }
    return true;
}

// The bytes of the texts a value holds.
inline std::size_t text_bytes_of(const Variant& v) {
    if (!v.holds<std::string>()) return 0;
    std::size_t n = 0;
    for (const std::string& s : v.values<std::string>()) n += s.size();
    return n;
}

// The bytes a value takes in an answer, about (at least its encoding): its texts and bytes, and
// a few for each element and for its status and times.
inline std::size_t value_bytes_about(const Variant& v) {
    std::size_t n = 16 * v.length() + 64;
    if (v.holds<std::string>())
        for (const std::string& s : v.values<std::string>()) n += s.size();
    else if (v.holds<ByteString>())
        for (const ByteString& b : v.values<ByteString>()) n += b.data.size();
    return n;
}

// What an answer to a client whose largest message is `most` bytes may carry beside its values:
// the rest of the answer's bytes, all but them.
inline std::size_t values_room(std::size_t most) {
    if (most == 0) return std::numeric_limits<std::size_t>::max();
    return most > 4096 ? most - 4096 : 0;
}

// A value no answer to its client can carry (alone it passes the largest message the client
// takes) is told as BadResponseTooLarge in its place, its times and info bits kept: the client
// sees why it has no value, and the values beside it still go. Refusing the whole answer instead
// would take the others with it, and a Publish refused so would leave the item silent for ever.
inline void as_too_large(DataValue& d) {
    d.value = Variant();
    d.status = StatusCode((d.status.value & kOverflowBits) | status::BadResponseTooLarge.value);
}

}  // namespace server_detail

using namespace server_detail;

// ---------------------------------------------------------------------------------------------
// Sessions and subscriptions

// A value as monitored items hold it (as their last value and queued): one copy, shared by every
// item that holds the same value of a node, counted once in the process's text total.
// The bytes of the replaced values every server holds for its clients (kReplacedValues).
inline std::atomic<std::size_t> g_replaced_value_bytes{0};

struct HeldVariant {
    Variant value;
    // Counted with the other texts while it is its node's value (the server's copy of a tag's
    // value), in the clients' share once a newer one has replaced it and only clients' queues
    // hold it.
    mutable CountedTextBytes counted;
    mutable ClientTextBytes replaced;
    // Messages on their way that are sent from it (their chunks made from its texts as the
    // sockets take them), and its bytes in the clients' share while they are: once for all of
    // them, however many clients it goes to.
    mutable int pins = 0;
    mutable ClientTextBytes pinned;
    HeldVariant() = default;
    HeldVariant(const HeldVariant&) = delete;
    HeldVariant& operator=(const HeldVariant&) = delete;
    ~HeldVariant() { g_replaced_value_bytes.fetch_sub(replaced.bytes(), std::memory_order_relaxed); }
    // Moves its bytes into the clients' share, where room for them is left; false when not.
    // Into the share first, then out of the other texts, so that they never seem to rise. A value
    // messages are sent from is in the share already.
    bool move_to_clients() const {
        const std::size_t n = counted.bytes();
        if (n == 0) return true;
        if (pinned.bytes() == 0 &&
            (g_replaced_value_bytes.load(std::memory_order_relaxed) + n > kReplacedValues || !client_room_for(n)))
            return false;
        g_replaced_value_bytes.fetch_add(n, std::memory_order_relaxed);
        replaced.set(n);
        pinned.set(0);
        counted.set(0);
        return true;
    }
    // What a message sent from it adds to the clients' share.
    std::size_t pin_cost() const { return pins == 0 && replaced.bytes() == 0 ? counted.bytes() : 0; }
    void pin() const {
        if (pins++ == 0 && replaced.bytes() == 0) pinned.set(counted.bytes());
    }
    void unpin() const {
        if (--pins == 0) pinned.set(0);
    }
};

// A message's hold on a value it is sent from.
struct ValuePin {
    explicit ValuePin(std::shared_ptr<const HeldVariant> v) : value(std::move(v)) { value->pin(); }
    ~ValuePin() { value->unpin(); }
    ValuePin(const ValuePin&) = delete;
    ValuePin& operator=(const ValuePin&) = delete;
    std::shared_ptr<const HeldVariant> value;
};

namespace server_detail {

// Texts from this size on are shared between the items of a node; a shorter value is not worth
// the comparison.
constexpr std::size_t kShareTextsFrom = 4096;

inline const std::shared_ptr<const HeldVariant>& no_value() {
    static const std::shared_ptr<const HeldVariant> none = std::make_shared<const HeldVariant>();
    return none;
}

// The value every item watching a node takes now, and the copy of it the first to hold it made or
// found: the others share that copy without comparing its texts again.
inline thread_local const Variant* t_taken_by_all = nullptr;
inline thread_local std::shared_ptr<const HeldVariant> t_taken_copy;

// The new value every item watching a node compares with its last one, and what each held copy
// it was compared with gave: items that hold the same copy compare its texts once between them.
inline thread_local const Variant* t_compared_to = nullptr;
inline thread_local std::vector<std::pair<std::shared_ptr<const HeldVariant>, bool>> t_compared;

// Whether the held value `held` is `v`.
inline bool same_value(const std::shared_ptr<const HeldVariant>& held, const Variant& v) {
    if (&v != t_compared_to || text_bytes_of(held->value) < kShareTextsFrom) return held->value == v;
    for (const auto& [h, same] : t_compared)
        if (h == held) return same;
    const bool same = held->value == v;
    t_compared.emplace_back(held, same);
    return same;
}

// `v` as a held value: the one other items of `node` hold when it is the same, else a new copy;
// nothing when its texts would take the process's texts past their bound (then no copy is made).
// A new copy takes the texts of `spare` when it is `v` (a value nothing needs afterwards).
inline std::shared_ptr<const HeldVariant> hold_variant(std::unordered_map<NodeId, std::weak_ptr<const HeldVariant>>& held,
                                                const NodeId& node, const Variant& v, Variant* spare = nullptr) {
    const std::size_t bytes = text_bytes_of(v);
    const bool taken_by_all = &v == t_taken_by_all && bytes >= kShareTextsFrom;
    if (taken_by_all && t_taken_copy) return t_taken_copy;
    std::weak_ptr<const HeldVariant>* shared = nullptr;
    if (bytes >= kShareTextsFrom) {
        shared = &held[node];
        if (auto same = shared->lock(); same && same->value == v) {
            if (taken_by_all) t_taken_copy = same;
            return same;
        }
    }
    if (bytes != 0 && !text_room_for(bytes)) return nullptr;
    auto h = std::make_shared<HeldVariant>();
    if (spare == &v) h->value = std::move(*spare);
    else h->value = v;
    h->counted.set(bytes);
    if (shared) *shared = h;
    if (taken_by_all) t_taken_copy = h;
    return h;
}

}  // namespace server_detail

namespace server_detail {

// A value's status and times, without the value.
inline DataValue head_of(const DataValue& v) {
    DataValue h;
    h.status = v.status;
    h.source_timestamp = v.source_timestamp;
    h.source_picoseconds = v.source_picoseconds;
    h.server_timestamp = v.server_timestamp;
    h.server_picoseconds = v.server_picoseconds;
    return h;
}

}  // namespace server_detail

struct HeldValue {
    DataValue head;  // all but the value
    std::shared_ptr<const HeldVariant> value = no_value();
    const Variant& variant() const { return value->value; }
    DataValue taken() const {
        DataValue d = head;
        d.value = value->value;
        return d;
    }
    // In place of a value its client can never be sent (see as_too_large).
    void make_too_large() {
        as_too_large(head);
        value = no_value();
    }
};

struct MonitoredItem {
    std::uint32_t id = 0;
    std::uint32_t client_handle = 0;
    ReadValueId item;
    MonitoringMode mode = MonitoringMode::Reporting;
    double sampling_interval = 0;
    std::uint32_t queue_size = 1;
    bool discard_oldest = true;
    std::optional<DataChangeFilter> filter;
    TimestampsToReturn timestamps = TimestampsToReturn::Both;
    bool computed = false;
    // Values are sampled at most once per sampling interval: the first sample due at
    // next_sample, and whether the node changed since the last one.
    ServerClock::time_point next_sample{};
    bool changed = false;
    std::deque<HeldValue> queue;
    std::optional<HeldValue> last;

    // The next value queued takes the overflow bit: values went before it was queued.
    bool gap = false;
    // Room has been made for a change that the next sample takes.
    bool room_made = false;

    // Offers a sampled value: queued when it is a change the item reports.
    void offer(const DataValue& v, std::unordered_map<NodeId, std::weak_ptr<const HeldVariant>>& held) {
        if (!room_made) {
            if (!changes(v)) return;
            make_room();
        }
        take(v, held);
    }
    // The same for a value the items hold already: `head` (its status and times) and `copy`.
    void offer(const DataValue& head, const std::shared_ptr<const HeldVariant>& copy,
               std::unordered_map<NodeId, std::weak_ptr<const HeldVariant>>& held) {
        if (!room_made) {
            if (!changes(head, copy->value, copy.get())) return;
            make_room();
        }
        take(head, held, copy);
    }

    // Whether `v` is a change the item reports, against its last value.
    bool changes(const DataValue& v) const { return changes(v, v.value, nullptr); }
    // The same with `value` as its value: the one `copy` holds, when given.
    bool changes(const DataValue& v, const Variant& value, const HeldVariant* copy) const {
        if (mode == MonitoringMode::Disabled) return false;
        if (!last) return true;
        if (!(last->head.status == v.status)) return true;
        const DataChangeTrigger trigger = filter ? filter->trigger : DataChangeTrigger::StatusValue;
        if (trigger == DataChangeTrigger::Status) return false;
        const bool changed = copy && last->value.get() == copy ? false
                             : filter && filter->deadband_type == 1 ? !within_deadband(last->variant(), value, filter->deadband_value)
                                                                    : !same_value(last->value, value);
        return changed || (trigger == DataChangeTrigger::StatusValueTimestamp && !(last->head.source_timestamp == v.source_timestamp));
    }

    // Lets go of the copies a change replaces, before the copy of the change is made: the last
    // value's (its status and times stay) and the one a full queue drops. A queue of one always
    // holds the newest value and never tells of a loss. A longer one marks the value beside the
    // gap: the oldest left when the oldest goes, else the new value.
    void make_room() {
        room_made = true;
        if (last) last->value = no_value();
        if (queue.size() >= queue_size) {
            if (discard_oldest) {
                queue.pop_front();
                if (queue_size > 1 && !queue.empty()) queue.front().head.status.value |= kOverflowBits;
            } else {
                queue.pop_back();
                gap = queue_size > 1;
            }
        }
    }

    // When the clients' share has no room for the values a newer one has replaced: the values
    // not sent yet go, and the newest takes their place.
    void drop_older() {
        if (queue.empty()) return;
        queue.clear();
        gap = queue_size > 1;
    }

    // Queues a change, once make_room has made room for it: `copy` when the items hold it
    // already, else a copy of `v`'s value.
    void take(const DataValue& v, std::unordered_map<NodeId, std::weak_ptr<const HeldVariant>>& held,
              const std::shared_ptr<const HeldVariant>& copy = nullptr) {
        room_made = false;
        HeldValue h;
        h.head = head_of(v);
        // A value whose texts would take the process's texts past their bound is not kept: the
        // client is told the server has no room for it now, and is sent the value once there is.
        if (copy) h.value = copy;
        else if (auto kept = hold_variant(held, item.node_id, v.value)) h.value = std::move(kept);
        else h.head.status = StatusCode(status::BadOutOfMemory);
        last = h;
        apply_timestamps(h.head, timestamps);
        if (std::exchange(gap, false)) h.head.status.value |= kOverflowBits;
        queue.push_back(std::move(h));
    }
};

namespace server_detail {

inline std::chrono::microseconds interval_of(const MonitoredItem& m) {
    return std::chrono::microseconds(static_cast<std::int64_t>(m.sampling_interval * 1000));
}

// The encoded notifications a message holds.
inline std::size_t message_bytes(const NotificationMessage& m) {
    std::size_t n = 0;
    for (const ExtensionObject& e : m.notification_data) n += e.body.size();
    return n;
}

}  // namespace server_detail

struct ServerSubscription {
    ServerSubscription(boost::asio::io_context& io, std::uint32_t i) : id(i), timer(io), sample_timer(io) {}
    std::uint32_t id;
    std::weak_ptr<ServerSession> session;
    double publishing_interval = 100;
    std::uint32_t lifetime_count = 30;
    std::uint32_t max_keep_alive_count = 10;
    std::uint32_t max_notifications = 0;
    bool publishing_enabled = true;
    std::uint8_t priority = 0;
    std::map<std::uint32_t, MonitoredItem> items;
    std::uint32_t next_item_id = 0;
    std::uint32_t next_sequence = 1;
    std::uint32_t keep_alive_counter = 0;
    std::uint32_t lifetime_counter = 0;
    bool late = false;
    // The last data publish waited for the client to read what it was sent before.
    bool held_for_reader = false;
    // The item the next data message starts with (by id): the one the last message stopped at.
    std::uint32_t next_item = 0;
    std::deque<NotificationMessage> retransmission;
    // The bytes of the messages kept for retransmission, in the process's text total.
    ClientTextBytes retransmission_counted;
    void recount_retransmission() {
        std::size_t n = 0;
        for (const NotificationMessage& m : retransmission) n += message_bytes(m);
        retransmission_counted.set(n);
    }
    boost::asio::steady_timer timer;
    // Wakes the subscription when its earliest changed item is due for a sample; sample_at is
    // that time, or max() while nothing waits.
    boost::asio::steady_timer sample_timer;
    ServerClock::time_point sample_at = ServerClock::time_point::max();

    bool has_notifications() const {
        for (const auto& [id_, item] : items)
            if (item.mode == MonitoringMode::Reporting && !item.queue.empty()) return true;
        return false;
    }
};

struct PendingPublish {
    std::uint32_t request_id = 0;
    std::uint32_t request_handle = 0;
    std::weak_ptr<ServerConnection> connection;
    std::optional<ServerClock::time_point> deadline;
    std::vector<StatusCode> ack_results;
};

struct ServerSession {
    NodeId session_id;
    NodeId token;
    double timeout_ms = 0;
    ServerClock::time_point last_activity = ServerClock::now();
    bool activated = false;
    std::uint64_t connection_id = 0;
    std::map<std::uint32_t, std::shared_ptr<ServerSubscription>> subscriptions;
    std::deque<PendingPublish> publish_queue;
    struct ContinuationPoint {
        std::vector<ReferenceDescription> rest;
        std::uint32_t max = 0;
    };
    std::map<std::string, ContinuationPoint> continuation_points;
};

template <class Resp> void ServerCore::respond(const Context& ctx, Resp& resp) {
    resp.response_header.timestamp = DateTime::now();
    resp.response_header.request_handle = ctx.header.request_handle;
    std::string body;
    encode_message_body(body, resp);
    ctx.connection.send_message(ctx.request_id, body, ctx.header.request_handle);
}

}  // namespace velquor::protocols::opcua
