#include "comms/drivers/opcua_driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

#include "core/datetime_value.h"
#include "core/tag_value.h"
#include "protocols/opcua/ua_client.h"
#include "protocols/opcua/ua_json_value.h"
#include "protocols/opcua/ua_status.h"

namespace velquor {

namespace ua = protocols::opcua;

namespace {

// Failures that say the server or the link is gone, whatever node was asked for: one report
// covers every address of the cycle.
bool connection_failure(ua::StatusCode code) {
    namespace s = ua::status;
    for (ua::StatusCode c : {s::BadTimeout, s::BadRequestTimeout, s::BadCommunicationError, s::BadConnectionClosed,
                             s::BadConnectionRejected, s::BadSecureChannelClosed, s::BadServerNotConnected,
                             s::BadSessionClosed, s::BadSessionIdInvalid, s::BadInvalidState, s::BadShutdown,
                             s::BadTcpSecureChannelUnknown, s::BadTcpInternalError})
        if (c == code) return true;
    return false;
}

// The text under which a failure is remembered: the status alone for a lost link, else the whole
// text (it names the node).
std::string failure_reason(const std::exception& e) {
    if (const auto* ua_error = dynamic_cast<const ua::UaError*>(&e); ua_error && connection_failure(ua_error->code()))
        return std::string(ua_error->code().name());
    return e.what();
}

double ua_float_of(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        if (auto v = float_from_text(value.get<std::string>())) return *v;
    }
    throw std::invalid_argument("could not convert " + value_to_text(value) + " to a number");
}

bool bool_of(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        const std::string t = lower_ascii(strip_ascii(value.get<std::string>()));
        if (t == "true" || t == "1" || t == "on") return true;
        if (t == "false" || t == "0" || t == "off" || t.empty()) return false;
    }
    throw std::invalid_argument("could not convert " + value_to_text(value) + " to a Boolean");
}

template <typename T> T integer_of(const Json& value, ua::VariantType type) {
    if (value.is_number_unsigned()) {
        const std::uint64_t u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
        throw std::invalid_argument("value " + std::to_string(u) + " does not fit " + std::string(ua::to_string(type)));
    }
    const auto v = value_to_int(value);
    if (!v) throw std::invalid_argument("could not convert " + value_to_text(value) + " to an integer");
    // Never wrapped: a value the node's type cannot hold is not written at all.
    const bool fits = std::is_signed_v<T> ? (*v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                                             *v <= static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                                          : (*v >= 0 && static_cast<std::uint64_t>(*v) <=
                                                            static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
    if (!fits)
        throw std::invalid_argument("value " + std::to_string(*v) + " does not fit " + std::string(ua::to_string(type)) +
                                    " (" + std::to_string(+std::numeric_limits<T>::min()) + ".." +
                                    std::to_string(+std::numeric_limits<T>::max()) + ")");
    return static_cast<T>(*v);
}

// A DATE_TIME value (milliseconds on the local wall clock, or a text it reads) as the instant of a
// DateTime node.
ua::DateTime date_time_of(const Json& value) {
    std::optional<std::int64_t> ms;
    std::string why;
    if (!datetime_value::parse_told(value, ms, &why) || !ms)
        throw std::invalid_argument("could not convert " + value_to_text(value) + " to a DateTime" + (why.empty() ? "" : ": " + why));
    const datetime_value::CalendarDateTime c = datetime_value::to_datetime(*ms);
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(c.year == 1969 && c.month == 12 && c.day == 31))
        throw std::invalid_argument("could not convert " + value_to_text(value) + " to a DateTime: no such local time");
    return ua::DateTime::from_unix_ms(static_cast<std::int64_t>(t) * 1000 + c.microsecond / 1000);
}

template <typename T> T element_of(const Json& value, ua::VariantType type) {
    if constexpr (std::is_same_v<T, ua::DateTime>) {
        return date_time_of(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return bool_of(value);
    } else if constexpr (std::is_same_v<T, float>) {
        const double d = ua_float_of(value);
        const float f = static_cast<float>(d);
        if (std::isinf(f) && std::isfinite(d)) throw std::invalid_argument("value " + value_to_text(value) + " does not fit Float");
        return f;
    } else if constexpr (std::is_same_v<T, double>) {
        return ua_float_of(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value.is_string() ? value.get<std::string>() : value_to_text(value);
    } else {
        return integer_of<T>(value, type);
    }
}

template <typename T> ua::Variant variant_of(const Json& value, ua::VariantType type, bool array) {
    if (!array) return ua::Variant(element_of<T>(value, type));
    if (!value.is_array()) throw std::invalid_argument("the node holds an array: write a list");
    std::vector<T> items;
    items.reserve(value.size());
    for (const Json& v : value) items.push_back(element_of<T>(v, type));
    return ua::Variant::array(std::move(items));
}

}  // namespace

ua::Variant opcua_variant_for(const Json& value, ua::VariantType type, bool array) {
    using T = ua::VariantType;
    switch (type) {
    case T::Boolean: return variant_of<bool>(value, type, array);
    case T::SByte: return variant_of<std::int8_t>(value, type, array);
    case T::Byte: return variant_of<std::uint8_t>(value, type, array);
    case T::Int16: return variant_of<std::int16_t>(value, type, array);
    case T::UInt16: return variant_of<std::uint16_t>(value, type, array);
    case T::Int32: return variant_of<std::int32_t>(value, type, array);
    case T::UInt32: return variant_of<std::uint32_t>(value, type, array);
    case T::Int64: return variant_of<std::int64_t>(value, type, array);
    case T::UInt64: return variant_of<std::uint64_t>(value, type, array);
    case T::Float: return variant_of<float>(value, type, array);
    case T::Double: return variant_of<double>(value, type, array);
    case T::String: return variant_of<std::string>(value, type, array);
    case T::DateTime: return variant_of<ua::DateTime>(value, type, array);
    default: return ua::variant_from_json(value);
    }
}

OpcUaDriver::OpcUaDriver() : _poll("comms.OpcUaDriver") { set_request_timeout_s(REQUEST_TIMEOUT_MS / 1000.0); }

OpcUaDriver::~OpcUaDriver() {
    _polling.store(false);
    _poll.request_stop();
    // A session the poll thread is opening is cut, not waited for; nothing is opened after it.
    std::shared_ptr<ua::Client> opening;
    {
        std::lock_guard lock(_mutex);
        _url.clear();
        if (_client && !_client->is_connected()) opening = _client;
    }
    if (opening) opening->disconnect();
    _poll.stop_and_wait(std::chrono::milliseconds(15000));
    if (auto client = _current()) client->disconnect();
}

std::shared_ptr<ua::Client> OpcUaDriver::_current() const {
    std::lock_guard lock(_mutex);
    return _client;
}

namespace {

// A write that failed before it left: the client had no connection, could not open one, or
// found the channel already closed by the server.
bool not_sent(const std::exception& e) {
    const auto* ua_error = dynamic_cast<const ua::UaError*>(&e);
    if (!ua_error) return false;
    if (dynamic_cast<const ua::UaNotSentError*>(&e)) return true;
    const std::uint32_t code = ua_error->code().value;
    using namespace ua::status;
    return code == BadServerNotConnected.value || code == BadConnectionRejected.value || code == BadNotConnected.value;
}

// The server had closed the channel before the request could be sent.
bool closed_before_sent(const std::exception& e) {
    const auto* refused = dynamic_cast<const ua::UaNotSentError*>(&e);
    if (!refused) return false;
    const std::uint32_t code = refused->code().value;
    return code == ua::status::BadConnectionClosed.value || code == ua::status::BadSecureChannelClosed.value;
}

// How a failed read speaks of the server: nullopt when the server answered (a Bad status of the
// node is an answer), true when the link is gone (closed, refused), false when no answer came in time.
std::optional<bool> link_failure(const std::exception& e) {
    const auto* ua_error = dynamic_cast<const ua::UaError*>(&e);
    if (!ua_error) return true;
    // What the server answered for a node (its data source not connected, timed out, ...) is an
    // answer on a session that works.
    if (dynamic_cast<const ua::UaResultError*>(&e)) return std::nullopt;
    const std::uint32_t code = ua_error->code().value;
    using namespace ua::status;
    if (code == BadTimeout.value || code == BadRequestTimeout.value) return false;
    for (const ua::StatusCode gone : {BadServerNotConnected, BadConnectionClosed, BadSecureChannelClosed,
                                      BadCommunicationError, BadNotConnected, BadSessionClosed, BadSessionIdInvalid,
                                      BadDisconnect})
        if (code == gone.value) return true;
    return std::nullopt;
}

}  // namespace

bool OpcUaDriver::connect(const Json& settings) {
    const bool open = _connect_anew([&] { return _open_link(settings); });
    // The server opened the session and left the read of its namespace table unanswered: it has
    // answered no read, and is shown down now rather than after a time-out more of the first read
    // of its nodes. The link stays; the poll shows it back at its first answer.
    if (const auto client = open ? _current() : nullptr; client && client->namespace_read_unanswered()) (void)_read_unanswered();
    return open;
}

bool OpcUaDriver::_open_link(const Json& settings) {
    const std::string url = setting_text(settings, "url", "opc.tcp://localhost:4840");
    {
        std::lock_guard lock(_mutex);
        _url = url;
    }
    // A new connection logs its failures afresh.
    _failures.forget_all();
    return _open(url);
}

bool OpcUaDriver::_open(const std::string& url) {
    ua::ClientConfig config;
    config.request_timeout = std::chrono::milliseconds(static_cast<int>(request_timeout_s() * 1000));
    // A server may open a session (five exchanges) slower than it answers a read: each exchange
    // gets at least the usual request time-out, whatever shorter one the device's reads have.
    config.handshake_timeout = std::max(config.request_timeout, std::chrono::milliseconds(REQUEST_TIMEOUT_MS));
    config.call_timeout = std::chrono::milliseconds(CALL_TIMEOUT_MS);
    auto client = std::make_shared<ua::Client>(config);
    std::shared_ptr<ua::Client> previous;
    {
        std::lock_guard lock(_mutex);
        // Disconnected meanwhile: nothing is opened behind the owner's back.
        if (_url.empty()) return false;
        previous = std::exchange(_client, client);
        _nodes.clear();
    }
    if (previous) previous->disconnect();
    try {
        // An owner that takes the client and disconnects it, before the handshake or during it,
        // ends it at once.
        client->connect(url, 0);
    } catch (const std::exception& e) {
        bool owner_ended = false;
        {
            std::lock_guard lock(_mutex);
            owner_ended = _url.empty() || _client != client || io_interrupted();
        }
        // Once per reason while the server stays away: the poll loop tries again every cycle. A
        // handshake its owner cut is no news of the server.
        if (!owner_ended && _failures.should_report("connect", e.what())) {
            print_console_line(std::string("[OPC-UA] connect error: ") + e.what());
            _set_last_error(std::string("connect: ") + e.what());
        }
        client->disconnect();
        std::lock_guard lock(_mutex);
        if (_client == client) _client.reset();
        return false;
    }
    _failures.forget_all();
    std::lock_guard lock(_mutex);
    // Disconnected meanwhile: nothing stays open behind the owner's back.
    if (_url.empty() || _client != client) {
        client->disconnect();
        return false;
    }
    return true;
}

void OpcUaDriver::_interrupt_link() {
    // The client is cut wherever it is: in its opening (no session is opened behind the owner)
    // or in a read; nothing is opened after it.
    std::shared_ptr<ua::Client> client;
    {
        std::lock_guard lock(_mutex);
        _url.clear();
        client = _client;
    }
    if (client) client->disconnect();
}

void OpcUaDriver::disconnect() {
    _closing_by_owner();
    stop_polling();
    std::shared_ptr<ua::Client> client;
    {
        std::lock_guard lock(_mutex);
        client = std::move(_client);
        _client.reset();
        _url.clear();
    }
    if (client) client->disconnect();
}

ua::NodeId OpcUaDriver::_node(ua::Client& client, const std::string& tag) {
    {
        std::lock_guard lock(_mutex);
        const auto it = _nodes.find(tag);
        if (it != _nodes.end()) return it->second.id;
    }
    ua::NodeId id = client.resolve_node_id(tag);
    std::lock_guard lock(_mutex);
    _nodes.try_emplace(tag, NodeInfo{id, std::nullopt, false});
    return id;
}

void OpcUaDriver::_remember_type(const std::string& tag, const ua::Variant& value) {
    if (value.is_null()) return;
    std::lock_guard lock(_mutex);
    auto it = _nodes.find(tag);
    if (it != _nodes.end() && !it->second.type) {
        it->second.type = value.type();
        it->second.array = value.is_array();
    }
}

std::optional<ua::VariantType> OpcUaDriver::_node_type(const std::string& tag) const {
    std::lock_guard lock(_mutex);
    const auto it = _nodes.find(tag);
    return it == _nodes.end() ? std::nullopt : it->second.type;
}

namespace {

// A DateTime node's instant as the studio's DATE_TIME value: milliseconds on the local wall clock;
// no value (and `why` says so) for the null DateTime (0) and for an instant outside the years 1 to 9999.
Json date_time_value(const ua::DateTime& t, std::string* why = nullptr) {
    if (t.ticks == 0) {
        if (why) *why = "the null DateTime (1601-01-01T00:00:00Z) is no date";
        return Json();
    }
    try {
        datetime_value::CalendarDateTime utc = datetime_value::to_datetime(t.to_unix_ms());
        utc.utc_offset_s = 0;
        return Json(datetime_value::from_datetime(utc));
    } catch (const std::exception&) {
        if (why) *why = "DateTime " + std::to_string(t.ticks) + " (100 ns ticks) is outside the years 1 to 9999";
        return Json();
    }
}

// What a read delivers: the variant's plain value, a DateTime as a DATE_TIME value. Null when the
// value has none here, `why` then saying why.
Json read_value_json(const ua::Variant& v, std::string& why) {
    if (v.is_null()) {
        why = "the server gave the node no value";
        return Json();
    }
    try {
        if (v.type() != ua::VariantType::DateTime) return ua::variant_to_json(v);
        if (!v.is_array()) return date_time_value(v.get<ua::DateTime>(), &why);
        Json out = Json::array();
        for (const ua::DateTime& t : v.values<ua::DateTime>()) out.push_back(date_time_value(t));
        return out;
    } catch (const std::exception& e) {
        why = std::string("its ") + std::string(ua::to_string(v.type())) + " value does not convert: " + e.what();
        return Json();
    }
}

}  // namespace

std::optional<Json> OpcUaDriver::_read(ua::Client& client, const std::string& tag, double wait_s, std::string* why) {
    const ua::NodeId id = _node(client, tag);
    const ua::DataValue dv = wait_s > 0 && wait_s < request_timeout_s()
                                 ? client.read_value(id, std::chrono::milliseconds(static_cast<int>(std::lround(wait_s * 1000))))
                                 : client.read_value(id);
    _remember_type(tag, dv.value);
    std::string no_value;
    Json value = read_value_json(dv.value, no_value);
    if (value.is_null()) {
        if (why) *why = no_value;
        return std::nullopt;
    }
    return value;
}

std::optional<Json> OpcUaDriver::read_tag(const std::string& tag) {
    const auto client = _current();
    if (!client) return std::nullopt;
    try {
        auto value = _read(*client, tag);
        _failures.forget(tag);
        _note_request(true);
        return value;
    } catch (const std::exception& e) {
        // As the poll's reads: a Bad status of the node is the server's answer; no answer in
        // time, a miss (read_tags ends at one that shows the server gone).
        const auto* server_error = dynamic_cast<const ua::UaServerError*>(&e);
        const bool server_timed_out = server_error && (server_error->code() == ua::status::BadTimeout ||
                                                       server_error->code() == ua::status::BadRequestTimeout);
        const auto gone = server_timed_out ? std::nullopt : link_failure(e);
        if (!gone) _note_request(true);
        else if (!*gone) (void)_read_unanswered();
        // Once per address and reason: an initial read against a dead server is one line, not one per tag.
        if (_failures.should_report_shared(tag, failure_reason(e))) {
            print_console_line("[OPC-UA] read_tag " + tag + ": " + e.what());
            _set_last_error("read " + tag + ": " + e.what());
        }
        return std::nullopt;
    }
}

const OpcUaDriver::NodeInfo& OpcUaDriver::_node_of_write(const std::string& tag) const {
    const auto it = _nodes.find(tag);
    // The poll loop opened the connection again meanwhile, which forgets every node: the write
    // has sent nothing on the client it holds, whose link was found gone.
    if (it == _nodes.end()) throw ua::UaNotSentError(ua::status::BadServerNotConnected, "the connection was opened again");
    return it->second;
}

void OpcUaDriver::write_tag(const std::string& tag, const Json& value) {
    // None goes ahead of the run's last writes.
    if (_hold_write()) return;
    const auto client = _current();
    if (!client) {
        // No session (lost since connect, or the driver disconnected under a reconnect): nothing
        // can be sent, which the caller must hear rather than take the write for done.
        _write_failed(write_refused_link_down(tag));
        return;
    }
    bool sent = false;  // the Write request itself went out
    try {
        const ua::NodeId id = _node(*client, tag);
        std::optional<ua::VariantType> type;
        bool array = false;
        {
            std::lock_guard lock(_mutex);
            const auto& info = _node_of_write(tag);
            type = info.type;
            array = info.array;
        }
        if (!type) {
            // The node's type, from its value, once: Int16, Int32 and Float nodes refuse the Int64
            // and Double that a plain value would become.
            try {
                _remember_type(tag, client->read_value(id).value);
            } catch (const ua::UaError&) {
                // An unreadable node gets the plain mapping; the server says whether it fits.
            }
            std::lock_guard lock(_mutex);
            const auto& info = _node_of_write(tag);
            type = info.type;
            array = info.array;
        }
        const ua::Variant written = type ? opcua_variant_for(value, *type, array) : ua::variant_from_json(value);
        if (!_write_going()) {
            _write_given_up(tag);
            return;
        }
        sent = true;
        client->write_value(id, written);
    } catch (const std::exception& e) {
        print_console_line("[OPC-UA] write_tag " + tag + ": " + e.what());
        const auto* ua_error = dynamic_cast<const ua::UaError*>(&e);
        // The server's own time-out (BadTimeout, BadRequestTimeout) is its answer, not ours: told
        // as the server gave it, and still a write it may have carried out.
        const auto* server_error = dynamic_cast<const ua::UaServerError*>(&e);
        if (server_error && (server_error->code() == ua::status::BadTimeout || server_error->code() == ua::status::BadRequestTimeout))
            _write_failed("write " + tag + ": the server answered " + e.what() + ": " + std::string(WRITE_NOT_CONFIRMED));
        // Sent, and no answer in time: the server may have written it.
        else if (link_failure(e) == std::optional<bool>(false)) _write_unconfirmed(tag, request_timeout_s());
        else if (not_sent(e)) {
            // A channel the server had closed: the device is shown down at once, as a read shows it.
            if (closed_before_sent(e)) _transport_closed(e.what());
            _write_failed(write_refused_link_down(tag));
        } else if (sent && ua_error &&
                   (ua_error->code() == ua::status::BadConnectionClosed || ua_error->code() == ua::status::BadSecureChannelClosed ||
                    ua_error->code() == ua::status::BadCommunicationError)) {
            // Sent, and the channel closed or reset before the answer: the server may have written it.
            _transport_closed(e.what());
            _write_unconfirmed_link_ended(tag, e.what());
        } else {
            _write_failed("write " + tag + ": " + e.what());
        }
    }
}

void OpcUaDriver::_poll_once(const std::vector<std::string>& tags) {
    auto client = _current();
    // A session the server ended (closed, restarted, gone) is opened again here, each cycle until
    // it opens: the device comes back without anyone's help.
    std::string url;
    {
        std::lock_guard lock(_mutex);
        url = _url;
    }
    // A failed attempt leaves no client: the next cycle tries again. The mark is taken in every
    // cycle, so that one left from before a reopen does not close the new session again.
    const bool reopen = _reopen_next.exchange(false);
    // Past the run's end the server is asked nothing more and nothing new is opened.
    if (polls_ended()) return;
    if (!url.empty() && !tags.empty() && (!client || !client->is_connected() || reopen)) {
        _transport_closed();
        if (!_polling.load() || !_open(url)) {
            _reopen_next = true;
            _note_poll_cycle(false, false);
            return;
        }
        // The close marked above was of the old session: what this cycle reads comes over the new
        // one, and shows the device back now rather than after the back-off of a failed cycle.
        (void)_silence.take_link_closed();
        client = _current();
    }
    bool any = false;
    bool answered = false;
    bool replied = false;  // the server answered a read with a Bad status of its own
    // Whether a request could be made at all: addresses that are no NodeId say nothing about the
    // server, and a cycle of only those is not counted as failed.
    bool attempted = false;
    try {
        for (const std::string& tag : tags) {
            // Before each request: a read must not go between the run's last writes.
            if (polls_ended()) return;
            std::optional<Json> value;
            if (!client) {
                attempted = true;  // no session: the read gives no value, as read_tag does
                continue;
            }
            try {
                (void)_node(*client, tag);
            } catch (const std::exception& e) {
                if (_failures.should_report_shared(tag, e.what())) _set_last_error("read " + tag + ": " + e.what());
                continue;
            }
            attempted = true;
            std::string no_value;
            try {
                // While the server is in doubt, only what is left of the time it has to be shown
                // down in.
                value = _read(*client, tag, _request_wait_s(request_timeout_s()), &no_value);
                _failures.forget(tag);
                answered = true;
                _note_request(true);
            } catch (const std::exception& e) {
                // A time-out the server reports of its own work came with an answer. (A write's
                // is not known not to have been carried out, and stays a write in doubt.)
                const auto* server_error = dynamic_cast<const ua::UaServerError*>(&e);
                const bool server_timed_out = server_error && (server_error->code() == ua::status::BadTimeout ||
                                                               server_error->code() == ua::status::BadRequestTimeout);
                const auto gone = server_timed_out ? std::nullopt : link_failure(e);
                if (!gone && server_error) {
                    _error_reply("read " + tag + ": " + e.what());
                } else if (_failures.should_report_shared(tag, failure_reason(e))) {
                    print_console_line("[OPC-UA] read_tag " + tag + ": " + e.what());
                    _set_last_error("read " + tag + ": " + e.what());
                }
                if (!gone) {
                    answered = true;
                    _note_request(true);
                    // The server's own Bad status: an answer, and the node has no value until it
                    // reads again.
                    if (server_error) {
                        replied = true;
                        if (_first_without_value(tag)) _notify(tag, Json());
                    }
                    continue;
                }
                // Silent at any read of the cycle: the next one, in this cycle or the next, is in doubt.
                if (!*gone) _note_request(false);
                if (*gone) {
                    _transport_closed(e.what());
                    _reopen_next = true;  // the session is of no more use, whatever the client says
                }
                // The server is gone or silent: the rest of the cycle would wait for it too.
                break;
            }
            if (!value) {
                // The server answered with a value that is none here (the null DateTime, a
                // value that does not convert): the node has no value, told once, and the
                // server is no less there for it.
                replied = true;
                if (_first_without_value(tag)) {
                    _set_last_error("read " + tag + ": " + no_value + "; it has no value");
                    _notify(tag, Json());
                }
                continue;
            }
            _has_value_again(tag);
            _notify(tag, *value);
            any = true;
        }
    } catch (const std::exception& e) {
        _set_last_error(std::string("poll cycle: ") + e.what());
    }
    if (!tags.empty() && attempted) _note_poll_cycle(any || replied, any || answered);
}

void OpcUaDriver::_poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval) {
    while (_polling.load() && !stop.stop_requested()) {
        _poll_once(tags);
        if (PollThread::sleep_for(stop, _pause_after_cycle_s(interval))) break;
    }
}

void OpcUaDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    _polling.store(true);
    const double interval = interval_ms / 1000.0;
    _poll_interval_s.store(interval);
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void OpcUaDriver::stop_polling() {
    _polling.store(false);
    _poll.request_stop();
}

}  // namespace velquor
