#include "protocols/cip_session.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include "core/py_number.h"
#include "protocols/cip_wire.h"

namespace velquor::protocols {
namespace {

using namespace cip_wire;

using Clock = std::chrono::steady_clock;

constexpr std::size_t ENCAP_HEADER = 24;

constexpr std::uint8_t SVC_FORWARD_OPEN = 0x54;
constexpr std::uint8_t SVC_LARGE_FORWARD_OPEN = 0x5B;
constexpr std::uint8_t SVC_FORWARD_CLOSE = 0x4E;
const std::vector<std::uint8_t> CONNECTION_MANAGER_PATH = {0x20, 0x06, 0x24, 0x01};

// Originator identity of our connections (vendor and serial are free for an originator).
constexpr std::uint16_t ORIGINATOR_VENDOR = 0x1337;
constexpr std::uint32_t ORIGINATOR_SERIAL = 0x56514C52;
// Requested packet interval of the explicit connection, 2 s, and the time-out multiplier x4 (3).
constexpr std::uint32_t RPI_US = 2'000'000;
constexpr std::uint8_t TIMEOUT_MULTIPLIER = 3;
// Point-to-point, low priority, variable size; Class 3, application-triggered server transport.
constexpr std::uint32_t CONNECTION_PARAMS = 0x4200;
constexpr std::uint8_t TRANSPORT_CLASS3 = 0xA3;
// Service header, path size and the widest attribute path, beside the data.
constexpr std::size_t MESSAGE_OVERHEAD = 2 + 12 + 2;


// The CIP items of a SendRRData / SendUnitData reply body, by type.
struct Items {
    std::vector<std::uint8_t> address;
    std::vector<std::uint8_t> data;
    std::uint16_t data_type = 0;
};
Items parse_items(const std::vector<std::uint8_t>& body) {
    if (body.size() < 8) throw CipError("EtherNet/IP reply too short");
    Items out;
    std::size_t pos = 6;
    const std::uint16_t count = get16(body.data() + pos);
    pos += 2;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (pos + 4 > body.size()) throw CipError("EtherNet/IP reply too short");
        const std::uint16_t type = get16(body.data() + pos);
        const std::uint16_t len = get16(body.data() + pos + 2);
        pos += 4;
        if (pos + len > body.size()) throw CipError("EtherNet/IP reply too short");
        if (type == CPF_CONNECTED_ADDRESS) out.address.assign(body.begin() + static_cast<long>(pos), body.begin() + static_cast<long>(pos + len));
        if (type == CPF_CONNECTED_DATA || type == CPF_UNCONNECTED_DATA) {
            out.data.assign(body.begin() + static_cast<long>(pos), body.begin() + static_cast<long>(pos + len));
            out.data_type = type;
        }
        pos += len;
    }
    return out;
}

std::uint16_t next_connection_serial() {
    static std::atomic<std::uint16_t> serial{static_cast<std::uint16_t>(Clock::now().time_since_epoch().count())};
    return ++serial;
}

// A CIP reply's status as text; empty for success.
std::string reply_status(const std::uint8_t* msg, std::size_t size, std::size_t& data_at) {
    if (size < 4) throw CipError("CIP reply too short");
    const std::size_t ext_words = msg[3];
    if (4 + 2 * ext_words > size) throw CipError("CIP reply too short");
    data_at = 4 + 2 * ext_words;
    if (msg[2] == 0) return {};
    std::vector<std::uint16_t> ext;
    for (std::size_t i = 0; i < ext_words; ++i) ext.push_back(get16(msg + 4 + 2 * i));
    return cip_status_text(msg[2], ext);
}

}  // namespace

CipSession::CipSession(std::string host) : _host(std::move(host)) {
    const auto colon = _host.rfind(':');
    if (colon != std::string::npos) {
        const std::string port = _host.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(port) == 0 || std::stoul(port) > 65535)
            throw CipError("Bad TCP port in '" + _host + "'");
        _port = static_cast<std::uint16_t>(std::stoul(port));
        _host.resize(colon);
    }
}

CipSession::~CipSession() = default;

std::vector<std::uint8_t> CipSession::attribute_path(std::uint16_t class_id, std::uint32_t instance, std::uint16_t attribute) {
    std::vector<std::uint8_t> path;
    const auto segment = [&path](std::uint8_t kind, std::uint32_t value) {
        if (value <= 0xFF) {
            path.push_back(kind);
            path.push_back(static_cast<std::uint8_t>(value));
        } else if (value <= 0xFFFF) {
            path.push_back(static_cast<std::uint8_t>(kind | 1));
            path.push_back(0);
            put16(path, static_cast<std::uint16_t>(value));
        } else {
            path.push_back(static_cast<std::uint8_t>(kind | 2));
            path.push_back(0);
            put32(path, value);
        }
    };
    segment(0x20, class_id);
    segment(0x24, instance);
    segment(0x30, attribute);
    return path;
}

std::vector<std::uint8_t> CipSession::recv_some(Duration timeout) {
    std::uint8_t chunk[RECEIVE_CHUNK];
    std::optional<std::size_t> n;
    try {
        n = _stream->receive_some(chunk, sizeof chunk, timeout);
    } catch (const SocketError& e) {
        std::throw_with_nested(CipConnectionError("socket connection broken", e.timed_out()));
    }
    // No answer in time, as against a connection the device closed or reset: the link is fine.
    if (!n) throw CipConnectionError("no reply in time", true);
    if (*n == 0) throw CipConnectionError("socket connection closed by device");
    return std::vector<std::uint8_t>(chunk, chunk + *n);
}

std::vector<std::uint8_t> CipSession::receive(Duration timeout) {
    if (!_stream) throw CipConnectionError("socket connection broken");
    const Duration wait = timeout == Duration::zero() ? _timeout : timeout;
    const auto deadline = Clock::now() + wait;
    const auto left = [&] {
        const auto d = deadline - Clock::now();
        return d > Duration::zero() ? d : Duration::zero();
    };
    // A packet that began before an earlier wait ran out goes on where it stopped.
    std::vector<std::uint8_t> held = std::exchange(_partial, {});
    try {
        while (held.size() < 4) {
            const auto more = recv_some(left());
            held.insert(held.end(), more.begin(), more.end());
        }
        const std::size_t length = get16(held.data() + 2);
        while (held.size() < ENCAP_HEADER || held.size() - ENCAP_HEADER < length) {
            const auto more = recv_some(left());
            held.insert(held.end(), more.begin(), more.end());
        }
    } catch (const CipConnectionError& e) {
        // Only the wait ran out: the stream stays in step, its rest is read by the next receive.
        if (e.timed_out()) _partial = std::move(held);
        throw;
    }
    // Bytes of the next packet that came in the same chunk wait for the next receive.
    const std::size_t whole = ENCAP_HEADER + get16(held.data() + 2);
    if (held.size() > whole) {
        _partial.assign(held.begin() + static_cast<long>(whole), held.end());
        held.resize(whole);
    }
    return held;
}

std::vector<std::uint8_t> CipSession::exchange(std::uint16_t command, const std::vector<std::uint8_t>& data, Duration timeout) {
    if (!_stream) throw CipConnectionError("not connected");
    std::vector<std::uint8_t> frame;
    frame.reserve(ENCAP_HEADER + data.size());
    put16(frame, command);
    put16(frame, static_cast<std::uint16_t>(data.size()));
    put32(frame, _session);
    put32(frame, 0);                  // status
    // Each request its own sender context, which the reply must carry back.
    const std::uint64_t context = ++_context;
    for (int i = 0; i < 8; ++i) frame.push_back(static_cast<std::uint8_t>(context >> (8 * i)));
    put32(frame, 0);                  // options
    frame.insert(frame.end(), data.begin(), data.end());
    // A request sent into a link the device has closed could not be read; it is not sent.
    if (peer_closed(_stream->native_handle())) throw CipNotSentError("the device closed the connection");
    try {
        _stream->send_all(frame.data(), frame.size(), timeout);
    } catch (const SocketError&) {
        std::throw_with_nested(CipConnectionError("socket connection broken"));
    }
    // A copy of an earlier request's reply (a device or gateway that sent it twice) answers a
    // request already done with: it is passed over, and this request's reply read after it.
    // A reply that did not come in time is a request without an answer, not a broken link: the
    // session stays, and the reply, should it come after all, is passed over the same way.
    const auto deadline = Clock::now() + timeout;
    std::vector<std::uint8_t> reply;
    try {
        for (;;) {
            reply = receive(std::max<Duration>(deadline - Clock::now(), std::chrono::milliseconds(1)));
            if (reply.size() < ENCAP_HEADER || !answers_earlier_request(reply.data() + 12, context)) break;
            if (_late_reply) _late_reply();
        }
    } catch (const CipConnectionError& e) {
        // The request left: a link that ends now may have ended after the device took it.
        if (!e.timed_out()) throw CipReplyLostError(e.what());
        const double waited_ms = std::round(std::chrono::duration<double>(timeout).count() * 1000);
        throw CipConnectionError("no reply within " + py_float_repr(waited_ms / 1000) + " s", true);
    }
    if (get16(reply.data()) != command) out_of_step("EtherNet/IP reply to another command");
    if (reply.size() < ENCAP_HEADER || !std::equal(reply.begin() + 12, reply.begin() + 20, frame.begin() + 12))
        out_of_step("EtherNet/IP reply to another request (sender context)");
    if (const std::uint32_t status = get32(reply.data() + 8); status != 0)
        throw CipError("EtherNet/IP encapsulation error 0x" + std::to_string(status));
    if (command == ENCAP_REGISTER_SESSION) _session = get32(reply.data() + 4);
    return std::vector<std::uint8_t>(reply.begin() + ENCAP_HEADER, reply.end());
}

std::vector<std::uint8_t> CipSession::unconnected(const std::vector<std::uint8_t>& message, Duration timeout) {
    std::vector<std::uint8_t> body;
    put32(body, 0);  // interface handle: CIP
    put16(body, 0);  // timeout
    put16(body, 2);
    put16(body, CPF_NULL_ADDRESS);
    put16(body, 0);
    put16(body, CPF_UNCONNECTED_DATA);
    put16(body, static_cast<std::uint16_t>(message.size()));
    body.insert(body.end(), message.begin(), message.end());
    Items items = parse_items(exchange(ENCAP_SEND_RR_DATA, body, timeout));
    if (items.data_type != CPF_UNCONNECTED_DATA) throw CipError("SendRRData reply without a CIP message");
    return items.data;
}

void CipSession::open(Duration connect_timeout, std::size_t largest_data) {
    try {
        _stream = TcpStream::connect(_host, _port, connect_timeout);
    } catch (const SocketError&) {
        std::throw_with_nested(CipConnectionError("could not connect to " + _host + ":" + std::to_string(_port)));
    }
    {
        std::lock_guard lock(_shutdown_mutex);
        _shutdown_handle = _stream;
        if (_closed_early) _stream->shutdown();
    }
    _stream->enable_keepalive(10, 5, 3);
    std::vector<std::uint8_t> reg;
    put16(reg, 1);  // protocol version
    put16(reg, 0);  // options
    exchange(ENCAP_REGISTER_SESSION, reg, connect_timeout);
    if (_session == 0) throw CipConnectionError("session not registered");

    const std::size_t size = largest_data + MESSAGE_OVERHEAD;
    _large = size > STANDARD_CONNECTION_MAX;
    _connection_serial = next_connection_serial();
    _t_o_connection = 0x56510000u | _connection_serial;
    std::vector<std::uint8_t> fo = {_large ? SVC_LARGE_FORWARD_OPEN : SVC_FORWARD_OPEN, 2};
    fo.insert(fo.end(), CONNECTION_MANAGER_PATH.begin(), CONNECTION_MANAGER_PATH.end());
    fo.push_back(0x0A);  // priority / time tick
    fo.push_back(0x0E);  // time-out ticks
    put32(fo, 0);        // O->T connection id: the target's choice
    put32(fo, _t_o_connection);
    put16(fo, _connection_serial);
    put16(fo, ORIGINATOR_VENDOR);
    put32(fo, ORIGINATOR_SERIAL);
    fo.push_back(TIMEOUT_MULTIPLIER);
    fo.insert(fo.end(), 3, 0);
    const std::size_t wanted = _large ? size : std::max<std::size_t>(size, 500);
    for (int direction = 0; direction < 2; ++direction) {
        put32(fo, RPI_US);
        if (_large) put32(fo, (CONNECTION_PARAMS << 16) | static_cast<std::uint32_t>(wanted));
        else put16(fo, static_cast<std::uint16_t>(CONNECTION_PARAMS | std::min<std::size_t>(wanted, STANDARD_CONNECTION_MAX)));
    }
    fo.push_back(TRANSPORT_CLASS3);
    fo.push_back(static_cast<std::uint8_t>(MESSAGE_ROUTER_PATH.size() / 2));
    fo.insert(fo.end(), MESSAGE_ROUTER_PATH.begin(), MESSAGE_ROUTER_PATH.end());
    const auto reply = unconnected(fo, connect_timeout);
    std::size_t at = 0;
    if (const std::string error = reply_status(reply.data(), reply.size(), at); !error.empty())
        throw CipError("Forward Open refused: " + error);
    if (reply.size() < at + 8) throw CipError("Forward Open reply too short");
    _o_t_connection = get32(reply.data() + at);
    _t_o_connection = get32(reply.data() + at + 4);
    _sequence = 0;
}

void CipSession::out_of_step(const std::string& why) {
    // What is still on its way answers other requests: the link is given up (is_open() turns
    // false) and the next open starts afresh.
    _stream->shutdown();
    _stream.reset();
    _partial.clear();
    _session = 0;
    _o_t_connection = 0;
    {
        std::lock_guard lock(_shutdown_mutex);
        _shutdown_handle.reset();
    }
    throw CipConnectionError(why);
}

void CipSession::close(Duration reply_wait) noexcept {
    if (!_stream) return;
    try {
        if (_o_t_connection != 0 && !_stream->is_shut_down()) {
            std::vector<std::uint8_t> fc = {SVC_FORWARD_CLOSE, 2};
            fc.insert(fc.end(), CONNECTION_MANAGER_PATH.begin(), CONNECTION_MANAGER_PATH.end());
            fc.push_back(0x0A);
            fc.push_back(0x0E);
            put16(fc, _connection_serial);
            put16(fc, ORIGINATOR_VENDOR);
            put32(fc, ORIGINATOR_SERIAL);
            fc.push_back(static_cast<std::uint8_t>(MESSAGE_ROUTER_PATH.size() / 2));
            fc.push_back(0);
            fc.insert(fc.end(), MESSAGE_ROUTER_PATH.begin(), MESSAGE_ROUTER_PATH.end());
            unconnected(fc, reply_wait);
        }
    } catch (...) {
    }
    if (!_stream) return;  // the Forward Close's reply was out of step: the link is already given up
    try {
        if (_session != 0 && !_stream->is_shut_down()) {
            // UnRegisterSession has no reply.
            std::vector<std::uint8_t> frame;
            put16(frame, ENCAP_UNREGISTER_SESSION);
            put16(frame, 0);
            put32(frame, _session);
            frame.resize(ENCAP_HEADER, 0);
            _stream->send_all(frame.data(), frame.size(), std::chrono::milliseconds(500));
        }
    } catch (...) {
    }
    _stream->shutdown();
    _o_t_connection = 0;
    _session = 0;
    _stream.reset();
    _partial.clear();
    std::lock_guard lock(_shutdown_mutex);
    _shutdown_handle.reset();
}

void CipSession::force_close() noexcept {
    // Only the shutdown: the descriptor is closed when the thread inside a request lets go.
    std::shared_ptr<TcpStream> stream;
    {
        std::lock_guard lock(_shutdown_mutex);
        stream = _shutdown_handle;
        if (!stream) _closed_early = true;
    }
    if (stream) stream->shutdown();
}

CipMessageReply CipSession::generic_message(std::uint8_t service, std::uint16_t class_id, std::uint32_t instance,
                                            std::uint16_t attribute, const std::vector<std::uint8_t>& request_data,
                                            std::size_t response_size, std::string label) {
    if (!is_open()) throw CipConnectionError("not connected");
    const auto path = attribute_path(class_id, instance, attribute);
    std::vector<std::uint8_t> body;
    body.reserve(32 + path.size() + request_data.size());
    put32(body, 0);  // interface handle
    put16(body, 0);  // timeout: connected messages carry none
    put16(body, 2);
    put16(body, CPF_CONNECTED_ADDRESS);
    put16(body, 4);
    put32(body, _o_t_connection);
    put16(body, CPF_CONNECTED_DATA);
    put16(body, static_cast<std::uint16_t>(2 + 2 + path.size() + request_data.size()));
    put16(body, ++_sequence);
    body.push_back(service);
    body.push_back(static_cast<std::uint8_t>(path.size() / 2));
    body.insert(body.end(), path.begin(), path.end());
    body.insert(body.end(), request_data.begin(), request_data.end());
    const Items items = parse_items(exchange(ENCAP_SEND_UNIT_DATA, body, _timeout));
    if (items.data_type != CPF_CONNECTED_DATA || items.data.size() < 2)
        throw CipError("SendUnitData reply without connected data");
    if (items.address.size() == 4 && get32(items.address.data()) != _t_o_connection)
        throw CipError("SendUnitData reply on another connection");
    // The reply carries the sequence count of the request it answers.
    if (get16(items.data.data()) != _sequence) out_of_step("SendUnitData reply to another request (sequence count)");
    const std::uint8_t* msg = items.data.data() + 2;
    const std::size_t size = items.data.size() - 2;
    CipMessageReply out;
    out.label = std::move(label);
    std::size_t at = 0;
    out.error = reply_status(msg, size, at);
    out.general_status = msg[2];
    if (msg[0] != (service | 0x80)) out_of_step("CIP reply to another service");
    if (out.error.empty()) {
        std::size_t n = size - at;
        if (response_size != 0 && n > response_size) n = response_size;
        out.value.assign(msg + at, msg + at + n);
    }
    return out;
}

}  // namespace velquor::protocols
