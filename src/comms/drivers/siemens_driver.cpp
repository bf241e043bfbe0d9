#include "comms/drivers/siemens_driver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <snap7.h>
#include <snap7_abort.h>
#include <snap7_reply_error.h>

#include "core/tag_value.h"

namespace velquor {

namespace {

std::string error_text(int code) {
    char buf[256] = {0};
    Cli_ErrorText(code, buf, sizeof buf);
    return std::string(strip_ascii(buf));
}

std::vector<std::string> split_dots(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return out;
        start = dot + 1;
    }
}

std::int64_t number_part(const std::string& text) {
    if (auto v = int_from_text(text)) return *v;
    throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
}

// The CPU's own answers about an item: the reply was complete and belonged to the request, so
// the link stays as it is. Any other failure leaves it in doubt.
bool is_item_error(int code) {
    switch (static_cast<unsigned>(code)) {
        case 0x00900000u:  // address out of range
        case 0x00A00000u:  // invalid transport size
        case 0x00B00000u:  // write data size mismatch
        case 0x00C00000u:  // item not available
        case 0x00D00000u:  // invalid value
        case 0x01400000u:  // function not available
        case 0x01D00000u:  // password needed
            return true;
        default:
            return false;
    }
}

SiemensDriver::Failure failure_of(int code) {
    if (is_item_error(code)) return SiemensDriver::Failure::item;
    const int tcp = code & 0xFFFF;
    // The client's job time-out is the whole client field: other client errors share its bit
    // (a function the CPU refused is 0x02300000) and are answers.
    if (tcp == ETIMEDOUT || (static_cast<unsigned>(code) & 0xFFF00000u) == 0x02000000u) return SiemensDriver::Failure::silent;
    switch (tcp) {
        case ECONNRESET:
        case ECONNREFUSED:
        case ECONNABORTED:
        case ENOTCONN:
        case EPIPE:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return SiemensDriver::Failure::link;
        default:
            return SiemensDriver::Failure::garbled;
    }
}

// What the PLC did to a link that ended under a request: snap7 tells a close and a reset alike
// ("Connection reset by peer"). nullopt when the link is still open on the PLC's side, or never
// opened (refused, unreachable).
std::optional<std::string> link_end_text(S7Object client, int code) {
    const int tcp = code & 0xFFFF;
    if (tcp != 0 && tcp != ECONNRESET && tcp != ETIMEDOUT) return std::nullopt;
    int end = tcp == ECONNRESET ? Cli_PeerEnd(client) : 0;
    if (end == 0 && Cli_PeerClosed(client)) end = Cli_PeerReset(client) ? 2 : 1;
    if (end == 0) return std::nullopt;
    return end == 2 ? std::string("the PLC reset the connection") : std::string("the PLC closed the connection");
}

// The data block an address reads from: its reads are held back together.
std::string area_of(const std::string& tag) {
    const std::string upper = upper_ascii(tag);
    return upper.substr(0, upper.find('.'));
}

const S7ErrorReplyInfo* error_reply_info(int reply_error) {
    const bool header = reply_error >= 0x100;
    const int code = header ? reply_error >> 8 : reply_error;
    for (const auto& e : S7_ERROR_REPLIES)
        if (e.header_class == header && e.code == code) return &e;
    return nullptr;
}

// The client's text for the failure, and the CPU's own code and its name.
std::string reply_error_text(const std::string& client_text, int reply_error) {
    const S7ErrorReplyInfo* e = error_reply_info(reply_error);
    const std::string name = e ? std::string(e->name) : std::string("unknown error");
    if (reply_error >= 0x100)
        return fmt::format("{} ({}: error class 0x{:02X}, code 0x{:02X})", client_text, name, reply_error >> 8, reply_error & 0xFF);
    return fmt::format("{} ({}: return code 0x{:02X})", client_text, name, reply_error);
}

// A write's error reply in the CPU's own words: "refused by the CPU: hardware fault (return code 0x01)".
std::string write_refusal_text(int reply_error) {
    const S7ErrorReplyInfo* e = error_reply_info(reply_error);
    const std::string name = e ? std::string(e->name) : std::string("unknown error");
    if (reply_error >= 0x100)
        return fmt::format("refused by the CPU: {} (error class 0x{:02X}, code 0x{:02X})", name, reply_error >> 8, reply_error & 0xFF);
    return fmt::format("refused by the CPU: {} (return code 0x{:02X})", name, reply_error);
}

// snap7's "ISO : Bad PDU format": an ISO frame that is no reply to the request.
constexpr unsigned ISO_BAD_PDU = 0x00030000u;

// Bytes past the request in a read buffer; a read that changes one got more than it asked for.
constexpr std::uint8_t GUARD_BYTE = 0xA5;

int type_size(const std::string& type) { return type == "INT" ? 2 : type == "BOOL" ? 1 : 4; }

// The value of `a` from the bytes the data block holds from its offset on.
Json s7_value_at(const S7DbAddress& a, const std::uint8_t* bytes) {
    if (a.type == "BOOL") return a.bit <= 7 && (bytes[0] & (1u << a.bit)) != 0;
    std::uint64_t raw = 0;
    for (int i = 0; i < type_size(a.type); ++i) raw = (raw << 8) | bytes[i];
    if (a.type == "REAL") {
        const auto bits = static_cast<std::uint32_t>(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return static_cast<double>(f);
    }
    if (a.type == "INT") return static_cast<std::int64_t>(static_cast<std::int16_t>(raw));
    return static_cast<std::int64_t>(static_cast<std::int32_t>(raw));
}

// The items one S7 request may carry.
constexpr std::size_t MAX_ITEMS = 20;

// The data one read reply carries: the PDU less its header (12), parameters (2) and item header
// (4). A CPU's PDU is never below 240 bytes.
int reply_room(S7Object client) {
    int requested_pdu = 0;
    int negotiated_pdu = 0;
    if (client) Cli_GetPduLength(client, &requested_pdu, &negotiated_pdu);
    return std::max(negotiated_pdu, 240) - 18;
}

// Bit items one write request carries: 12 bytes of header and item count, then 12 of address and
// 6 of data an item, the last one without its fill byte.
std::size_t bit_items_per_request(S7Object client) {
    int requested_pdu = 0;
    int negotiated_pdu = 0;
    if (client) Cli_GetPduLength(client, &requested_pdu, &negotiated_pdu);
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(negotiated_pdu, 240) - 11) / 18, 1, MAX_ITEMS);
}

// snap7 takes numeric IPv4 addresses only.
std::string resolve_ipv4(const std::string& host) {
    in_addr probe{};
    if (inet_pton(AF_INET, host.c_str(), &probe) == 1) return host;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) throw std::runtime_error("could not resolve host '" + host + "': " + gai_strerror(rc));
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

double s7_float_of(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        if (auto v = float_from_text(value.get<std::string>())) return *v;
    }
    throw std::invalid_argument("could not convert " + value_to_text(value) + " to float");
}

std::int64_t int_in_range(const Json& value, std::int64_t lo, std::int64_t hi, const char* type) {
    const auto v = value_to_int(value);
    if (!v) throw std::invalid_argument("invalid literal for int() with base 10: '" + value_to_text(value) + "'");
    // Never clamped or wrapped: a value the type cannot hold is not written at all.
    if (*v < lo || *v > hi)
        throw std::invalid_argument("value " + std::to_string(*v) + " is outside the " + type + " range " +
                                    std::to_string(lo) + ".." + std::to_string(hi));
    return *v;
}

std::vector<std::uint8_t> big_endian(std::uint64_t bits, int size) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * (size - 1 - i)));
    return out;
}


// A shorter wait for one request, or for the redial before it: snap7's connect (TCP), send and
// receive time-outs are set to `wait_ms` for its span and put back to the whole time-out after,
// so a redial to a hung CPU does not wait the whole time-out again for its connection confirm or
// its PDU negotiation. `wait_ms` 0: the whole time-out, nothing set.
class ShorterWait {
public:
    ShorterWait(S7Object client, int wait_ms, double timeout_s)
        : _client(client), _full_ms(static_cast<int>(std::lround(timeout_s * 1000))), _set(client != 0 && wait_ms > 0) {
        if (_set) apply(wait_ms);
    }
    ~ShorterWait() {
        if (_set) apply(_full_ms);
    }
    ShorterWait(const ShorterWait&) = delete;
    ShorterWait& operator=(const ShorterWait&) = delete;

private:
    void apply(int ms) const {
        for (int param : {p_i32_PingTimeout, p_i32_SendTimeout, p_i32_RecvTimeout}) Cli_SetParam(_client, param, &ms);
    }
    S7Object _client;
    int _full_ms;
    bool _set;
};

// The bytes of a REAL, INT or DINT as the data block holds them.
std::vector<std::uint8_t> s7_value_bytes(const std::string& type, const Json& value) {
    if (type == "REAL") {
        const double d = s7_float_of(value);
        const float f = static_cast<float>(d);
        if (std::isinf(f) && std::isfinite(d)) throw std::invalid_argument("float too large to pack with f format");
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return big_endian(bits, 4);
    }
    if (type == "INT") return big_endian(static_cast<std::uint16_t>(int_in_range(value, -32768, 32767, "INT")), 2);
    return big_endian(static_cast<std::uint32_t>(int_in_range(value, INT32_MIN, INT32_MAX, "DINT")), 4);
}


}  // namespace

bool s7_error_reply_refuses(int reply_error) {
    const S7ErrorReplyInfo* e = error_reply_info(reply_error);
    return e && e->refuses_request;
}

SiemensDriver::SiemensDriver() : _poll("comms.SiemensDriver") {}

SiemensDriver::~SiemensDriver() {
    _polling.store(false);
    _stop_poll_thread();
    std::lock_guard io(_io_lock);
    _close_client();
}

void SiemensDriver::_close_client() {
    if (!_client) return;
    S7Object c = _client;
    _waiting_client.store(0);
    Cli_Disconnect(c);
    Cli_Destroy(&c);
    _client = 0;
    _reopen = false;
    _has_client.store(false);
}

void SiemensDriver::_interrupt_link() { Cli_AbortWait(_waiting_client.load()); }

void SiemensDriver::_stop_poll_thread() {
    _poll.request_stop();
    // A subscriber on the poll thread may stop the polling: that thread ends by itself.
    if (_poll_thread_id.load() == std::this_thread::get_id()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(request_timeout_s());
    while (!_poll.stop_and_wait(std::chrono::milliseconds(20))) {
        // snap7 clears the abort when its next wait begins: repeated until the thread is out.
        Cli_AbortWait(_waiting_client.load());
        if (std::chrono::steady_clock::now() > deadline) break;
    }
}

void SiemensDriver::_ensure_link(int wait_ms) {
    if (!_client) throw RequestError(Failure::link, "not connected");
    // A request sent into a link the PLC has closed could not be read: the link is shown down
    // instead, and the next request opens it again.
    if (!_reopen && Cli_PeerClosed(_client)) {
        _reopen = true;
        throw RequestError(Failure::link, "not connected: the PLC closed the connection");
    }
    if (!_reopen) {
        // Nothing received before the request goes out can answer it.
        Cli_DiscardInput(_client, 0);
        return;
    }
    // Past the run's end nothing new is opened.
    if (polls_ended()) throw RequestError(Failure::link, "not connected: the run is ending");
    // The redial of a CPU in doubt gets no more than the request it opens the link for.
    const ShorterWait shorter(_client, wait_ms, request_timeout_s());
    Cli_Disconnect(_client);
    const int rc = Cli_ConnectTo(_client, _address.c_str(), _rack, _slot);
    // A CPU that takes the connection and then answers neither its request nor the PDU
    // negotiation is as silent as one that leaves a read unanswered: counted as such, so that
    // a hung CPU is shown down by its unanswered requests, not by a link that never broke.
    if (rc != 0) {
        if (const auto ended = link_end_text(_client, rc)) throw RequestError(Failure::link, "not connected: " + *ended + " as it was opened");
        const Failure kind = failure_of(rc) == Failure::silent ? Failure::silent : Failure::link;
        throw RequestError(kind, "not connected: " + error_text(rc));
    }
    _reopen = false;
}

void SiemensDriver::_check(int rc, int reply_error) {
    if (rc == 0) {
        _garbled_in_row = 0;
        return;
    }
    // The CPU's own error reply: a whole answer to this request, so the link stays as it is.
    if (reply_error != 0) {
        _garbled_in_row = 0;
        throw RequestError(s7_error_reply_refuses(reply_error) ? Failure::item : Failure::busy, reply_error_text(error_text(rc), reply_error));
    }
    const Failure kind = failure_of(rc);
    // snap7 waits out its time-out when the CPU closes the connection under a request: that is
    // the CPU's doing, not silence.
    if (kind != Failure::item) {
        if (const auto ended = link_end_text(_client, rc)) {
            _reopen = true;
            throw RequestError(Failure::link, *ended + " before it answered");
        }
    }
    // A reply that does not fit, from a PLC that keeps answering, is most often a copy of an
    // earlier one: the line is let fall quiet and kept. A second in a row opens it afresh.
    if (static_cast<unsigned>(rc) == ISO_BAD_PDU && ++_garbled_in_row < 2) Cli_DiscardInput(_client, GARBLED_QUIET_MS);
    else if (kind != Failure::item) _reopen = true;
    if (static_cast<unsigned>(rc) != ISO_BAD_PDU) _garbled_in_row = 0;
    throw RequestError(kind, error_text(rc));
}

bool SiemensDriver::connect(const Json& settings) {
    return _connect_anew([&] { return _open_link(settings); });
}

bool SiemensDriver::_open_link(const Json& settings) {
    std::lock_guard io(_io_lock);
    try {
        const std::string host = setting_text(settings, "host", "192.168.1.1");
        const auto rack = static_cast<int>(setting_int(settings, "rack", 0));
        const auto slot = static_cast<int>(setting_int(settings, "slot", 1));
        const std::uint16_t port = setting_port(settings, "port", DEFAULT_PORT);
        _close_client();
        _failures.forget_all();
        _silence.clear();
        {
            std::lock_guard staged(_staged_mutex);
            _staged.clear();
        }
        S7Object c = Cli_Create();
        _client = c;
        _waiting_client.store(c);
        _has_client.store(true);
        int timeout = static_cast<int>(std::lround(request_timeout_s() * 1000));
        Cli_SetParam(c, p_i32_RecvTimeout, &timeout);
        Cli_SetParam(c, p_i32_PingTimeout, &timeout);
        Cli_SetParam(c, p_i32_SendTimeout, &timeout);
        std::uint16_t remote_port = port;
        Cli_SetParam(c, p_u16_RemotePort, &remote_port);
        const std::string address = resolve_ipv4(host);
        _address = address;
        _rack = rack;
        _slot = slot;
        const int rc = Cli_ConnectTo(c, address.c_str(), rack, slot);
        if (rc != 0) {
            if (const auto ended = link_end_text(c, rc)) throw std::runtime_error(*ended + " as it was opened");
            throw std::runtime_error(error_text(rc));
        }
        int connected = 0;
        Cli_GetConnected(c, &connected);
        if (!connected) _set_last_error("connect: could not open connection");
        return connected != 0;
    } catch (const std::exception& e) {
        print_console_line(std::string("[Siemens] connect error: ") + e.what());
        _set_last_error(std::string("connect: ") + e.what());
        return false;
    }
}

void SiemensDriver::disconnect() {
    _closing_by_owner();
    stop_polling();
    std::lock_guard io(_io_lock);
    _close_client();
}

std::optional<S7DbAddress> SiemensDriver::_decode_address(const std::string& tag) {
    const std::vector<std::string> parts = split_dots(upper_ascii(tag));
    if (parts.size() < 3 || parts[0].rfind("DB", 0) != 0) return std::nullopt;
    const std::string& type = parts[2];
    if (type != "REAL" && type != "INT" && type != "DINT" && type != "BOOL") return std::nullopt;
    if (type == "BOOL" && parts.size() < 4) return std::nullopt;
    S7DbAddress a;
    const std::int64_t db = number_part(parts[0].substr(2));
    const std::int64_t offset = number_part(parts[1]);
    if (db < 0 || db > INT_MAX) throw std::invalid_argument("data block number " + std::to_string(db) + " is out of range");
    if (offset < 0 || offset > INT_MAX - 8) throw std::invalid_argument("byte offset " + std::to_string(offset) + " is out of range");
    a.db = static_cast<int>(db);
    a.offset = offset;
    a.type = type;
    if (type == "BOOL") {
        const std::int64_t bit = number_part(parts[3]);
        if (bit < 0) throw std::invalid_argument("negative shift count");
        a.bit = static_cast<int>(std::min<std::int64_t>(bit, 64));
    }
    return a;
}

struct SiemensDriver::Span {
    std::string area;  // as area_of spells it: the span's reads are held back together
    int db = 0;
    std::int64_t begin = 0, end = 0;
    struct Member {
        std::string tag;
        S7DbAddress a;
    };
    std::vector<Member> members;
};

std::vector<SiemensDriver::Span> SiemensDriver::_spans_of(
    const std::vector<std::string>& tags, const std::function<void(const std::string&, const std::exception&)>& bad) {
    std::vector<Span> spans;
    for (const std::string& tag : tags) {
        std::optional<S7DbAddress> a;
        try {
            a = _decode_address(tag);
        } catch (const std::exception& e) {
            bad(tag, e);
            continue;
        }
        if (!a) continue;
        std::string area = area_of(tag);
        const std::int64_t end = a->offset + type_size(a->type);
        if (!spans.empty() && spans.back().area == area && a->offset >= spans.back().begin && a->offset <= spans.back().end)
            spans.back().end = std::max(spans.back().end, end);
        else
            spans.push_back(Span{std::move(area), a->db, a->offset, end, {}});
        spans.back().members.push_back(Span::Member{tag, *a});
    }
    return spans;
}

std::vector<std::uint8_t> SiemensDriver::_db_read(int db, std::int64_t offset, int size, int wait_ms) {
    std::lock_guard io(_io_lock);
    _ensure_link(wait_ms);
    const ShorterWait shorter(_client, wait_ms, request_timeout_s());
    // Room for the largest reply the negotiated PDU can carry: a reply longer than the request
    // (a confused or hostile peer) stays inside this buffer, and the guard bytes past the request
    // show that it came, so it is a failed read and never a value.
    int requested_pdu = 0;
    int negotiated_pdu = 0;
    Cli_GetPduLength(_client, &requested_pdu, &negotiated_pdu);
    const std::size_t room = static_cast<std::size_t>(size) + static_cast<std::size_t>(std::max(negotiated_pdu, 960));
    std::vector<std::uint8_t> buf(room, GUARD_BYTE);
    Cli_ClearReplyError();
    const int rc = Cli_DBRead(_client, db, static_cast<int>(offset), size, buf.data());
    _check(rc, Cli_LastReplyError());
    const auto past = buf.begin() + size;
    if (std::any_of(past, buf.end(), [](std::uint8_t b) { return b != GUARD_BYTE; })) {
        _reopen = true;
        throw RequestError(Failure::garbled, "the reply carried more data than the " + std::to_string(size) + " bytes asked for");
    }
    buf.resize(static_cast<std::size_t>(size));
    return buf;
}

void SiemensDriver::_db_write(int db, std::int64_t offset, const std::vector<std::uint8_t>& bytes, int wait_ms) {
    std::lock_guard io(_io_lock);
    _ensure_link(wait_ms);
    const ShorterWait shorter(_client, wait_ms, request_timeout_s());
    std::vector<std::uint8_t> buf = bytes;
    _note_written(db, offset, offset + static_cast<std::int64_t>(buf.size()));
    Cli_ClearReplyError();
    _check_write(Cli_DBWrite(_client, db, static_cast<int>(offset), static_cast<int>(buf.size()), buf.data()));
}

void SiemensDriver::_check_write(int rc) {
    // The CPU's own error reply answers the write: told as its refusal, and the link stays.
    if (const int reply_error = Cli_LastReplyError(); rc != 0 && reply_error != 0) {
        _garbled_in_row = 0;
        throw RequestError(s7_error_reply_refuses(reply_error) ? Failure::item : Failure::busy, write_refusal_text(reply_error));
    }
    _check(rc);
}

void SiemensDriver::_bits_write(const std::vector<BitItem>& bits, int wait_ms) {
    std::lock_guard io(_io_lock);
    for (std::size_t at = 0; at < bits.size();) {
        _ensure_link(wait_ms);
        const ShorterWait shorter(_client, wait_ms, request_timeout_s());
        const std::size_t n = std::min(bit_items_per_request(_client), bits.size() - at);
        std::vector<std::uint8_t> data(n);
        std::vector<TS7DataItem> items(n);
        for (std::size_t i = 0; i < n; ++i) {
            const BitItem& b = bits[at + i];
            _note_written(b.db, b.offset, b.offset + 1);
            data[i] = b.on ? 1 : 0;
            items[i] = TS7DataItem{S7AreaDB, S7WLBit, 0, b.db, static_cast<int>(b.offset * 8 + b.bit), 1, &data[i]};
        }
        Cli_ClearReplyError();
        int rc = 0;
        if (n == 1) {
            rc = Cli_WriteArea(_client, S7AreaDB, items[0].DBNumber, items[0].Start, 1, S7WLBit, data.data());
        } else {
            rc = Cli_WriteMultiVars(_client, items.data(), static_cast<int>(n));
            for (std::size_t i = 0; i < n && rc == 0; ++i) rc = items[i].Result;
        }
        _check_write(rc);
        at += n;
    }
}

void SiemensDriver::_items_write(std::vector<StagedWrite*>& items, int wait_ms) {
    std::lock_guard io(_io_lock);
    for (std::size_t at = 0; at < items.size();) {
        // A request: 10 bytes of header, 2 of function and count, 12 of address an item, then
        // each item's data (4 bytes of header, its bytes, a fill byte after an odd count but the
        // last). A CPU's PDU is never below 240 bytes.
        int requested_pdu = 0;
        int negotiated_pdu = 0;
        Cli_GetPduLength(_client, &requested_pdu, &negotiated_pdu);
        const std::size_t pdu = static_cast<std::size_t>(std::max(negotiated_pdu, 240));
        std::size_t n = 0;
        std::size_t size = 12;
        while (at + n < items.size() && n < MAX_ITEMS) {
            const std::size_t bytes = items[at + n]->bytes.size();
            const std::size_t grown = size + (n > 0 && items[at + n - 1]->bytes.size() % 2 == 1 ? 1 : 0) + 12 + 4 + bytes;
            if (n > 0 && grown > pdu) break;
            size = grown;
            ++n;
        }
        std::vector<TS7DataItem> request(n);
        for (std::size_t i = 0; i < n; ++i) {
            StagedWrite& w = *items[at + i];
            w.sent = true;
            w.wait_ms = wait_ms;
            const bool bit = w.a.type == "BOOL";
            _note_written(w.a.db, w.a.offset, w.a.offset + static_cast<std::int64_t>(bit ? 1 : w.bytes.size()));
            request[i] = TS7DataItem{S7AreaDB, bit ? S7WLBit : S7WLByte, 0, w.a.db,
                                     static_cast<int>(bit ? w.a.offset * 8 + w.a.bit : w.a.offset),
                                     static_cast<int>(bit ? 1 : w.bytes.size()), w.bytes.data()};
        }
        std::optional<RequestError> whole;
        bool went = false;
        try {
            _ensure_link(wait_ms);
            std::vector<SentMark> marks;
            for (std::size_t i = 0; i < n; ++i) marks.push_back(items[at + i]->mark);
            // Given up on by their owner: neither these nor the rest go.
            if (!_writes_going(marks)) {
                for (std::size_t i = at; i < items.size(); ++i) {
                    items[i]->sent = false;
                    items[i]->given_up = true;
                }
                return;
            }
            went = true;
            const ShorterWait shorter(_client, wait_ms, request_timeout_s());
            Cli_ClearReplyError();
            const int rc = n == 1 ? Cli_WriteArea(_client, S7AreaDB, request[0].DBNumber, request[0].Start, request[0].Amount,
                                                  request[0].WordLen, request[0].pdata)
                                  : Cli_WriteMultiVars(_client, request.data(), static_cast<int>(n));
            _check_write(rc);
        } catch (const RequestError& e) {
            whole = e;
        }
        for (std::size_t i = 0; i < n; ++i) {
            StagedWrite& w = *items[at + i];
            w.went = went;
            if (whole) {
                w.error = whole;
                continue;
            }
            if (n == 1 || request[i].Result == 0) continue;
            try {
                _check_write(request[i].Result);
            } catch (const RequestError& e) {
                w.error = e;
            }
        }
        at += n;
        // The link went: what is left is not sent, and each write tells so itself.
        if (whole && whole->kind() == Failure::link) {
            for (std::size_t i = at; i < items.size(); ++i) items[i]->sent = false;
            return;
        }
    }
}

void SiemensDriver::stage_last_write(const std::string& address, const Json& value) {
    if (!polls_ended()) return;
    StagedWrite w;
    try {
        const auto a = _decode_address(address);
        if (!a) return;
        w.a = *a;
        if (a->type == "BOOL") {
            // A bit past the byte: its own write refuses it, or has nothing to write.
            if (a->bit > 7) return;
            w.bytes = {static_cast<std::uint8_t>(is_truthy(value) ? 1 : 0)};
        } else {
            w.bytes = s7_value_bytes(a->type, value);
        }
    } catch (const std::exception&) {
        return;  // its own write tells why it cannot go
    }
    w.tag = address;
    w.mark = _watched_write();
    std::lock_guard lock(_staged_mutex);
    // Written again before any went: the later value goes, in the earlier one's place.
    for (StagedWrite& e : _staged)
        if (!e.sent && e.tag == address) {
            e = std::move(w);
            return;
        }
    _staged.push_back(std::move(w));
}

bool SiemensDriver::_write_staged(const std::string& tag) {
    std::unique_lock staged(_staged_mutex);
    const auto it = std::find_if(_staged.begin(), _staged.end(), [&](const StagedWrite& w) { return w.tag == tag; });
    if (it == _staged.end()) return false;
    const int wait_ms = std::max(1, static_cast<int>(std::lround(_request_wait_s(request_timeout_s()) * 1000)));
    if (!it->sent) {
        if (!_link_for_write(tag, wait_ms)) {
            _staged.erase(it);
            return true;
        }
        std::vector<StagedWrite*> items;
        for (StagedWrite& w : _staged)
            if (!w.sent) items.push_back(&w);
        // The list is held while they go: no entry moves under the request.
        _items_write(items, wait_ms);
        // Those the request took or refused: the link's state, once for the request.
        bool link_gone = false, silent = false, answered = false;
        for (const StagedWrite* w : items) {
            if (!w->sent) continue;
            if (!w->error) answered = true;
            else if (w->error->kind() == Failure::link) link_gone = true;
            else if (w->error->kind() == Failure::silent) silent = true;
            else answered = true;
        }
        // The link lost under the request is told once each write it carried is told for itself
        // (not confirmed): told at once, the others would be refused as never sent.
        if (link_gone) _link_gone_under_staged = true;
        else if (silent) _note_request(false);
        else if (answered) _note_request(true);
    }
    const auto mine = std::find_if(_staged.begin(), _staged.end(), [&](const StagedWrite& w) { return w.tag == tag; });
    const StagedWrite w = std::move(*mine);
    _staged.erase(mine);
    const bool told_all = std::none_of(_staged.begin(), _staged.end(), [](const StagedWrite& e) { return e.sent; });
    const bool close_now = told_all && std::exchange(_link_gone_under_staged, false);
    staged.unlock();
    if (close_now) _transport_closed();
    if (!w.sent && w.given_up) {
        _write_given_up(tag);
    } else if (!w.sent) {
        // Left behind by a link that went under the request before it.
        print_console_line("[Siemens] write " + tag + ": the link went before it was sent");
        _write_failed(write_refused_link_down(tag));
    } else if (w.error) {
        print_console_line("[Siemens] write " + tag + ": " + w.error->what());
        // Sent, and no answer came (none in time, or the link lost under the request): the PLC
        // may have carried it out.
        if (w.error->kind() == Failure::silent) _write_unconfirmed(tag, w.wait_ms / 1000.0);
        else if (w.went && w.error->kind() == Failure::link)
            _write_failed(tag, "write " + tag + ": " + w.error->what() + ": " + std::string(WRITE_NOT_CONFIRMED));
        else _write_failed("write " + tag + ": " + w.error->what());
    }
    return true;
}

void SiemensDriver::_note_written(int db, std::int64_t begin, std::int64_t end) {
    std::lock_guard io(_io_lock);
    SpanInRead& r = _span_in_read;
    if (r.active && r.db == db && begin < r.end && r.begin < end) r.written = true;
}

std::optional<std::vector<std::uint8_t>> SiemensDriver::_read_span(const Span& span, const std::function<bool()>& stopping,
                                                                    std::optional<bool>& gone) {
    // A span whose reads take longer lets a waiting write take the link every BLOCK_HOLD, so that
    // a write never waits for a whole large span. A write that then reaches the span between its
    // parts has it read again, so that what is served is the PLC's memory at one moment; after
    // HELD_AFTER such reads the span is read with the link held throughout.
    constexpr auto BLOCK_HOLD = std::chrono::milliseconds(20);
    constexpr int HELD_AFTER = 3;
    std::unique_lock<std::recursive_mutex> block(_io_lock);
    struct EndRead {
        SpanInRead& r;
        ~EndRead() { r.active = false; }
    } end_read{_span_in_read};
    for (int attempt = 0;; ++attempt) {
        const bool hold_throughout = attempt >= HELD_AFTER;
        _span_in_read = SpanInRead{true, span.db, span.begin, span.end, false};
        std::vector<std::uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(span.end - span.begin));
        auto since = std::chrono::steady_clock::now();
        for (std::int64_t at = span.begin; at < span.end;) {
            if (!hold_throughout && at > span.begin && std::chrono::steady_clock::now() - since > BLOCK_HOLD) {
                block.unlock();
                // Time for a write woken by the unlock to take the link.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                block.lock();
                since = std::chrono::steady_clock::now();
            }
            // Judged once the link is the poll's: a read that waited behind one of the run's
            // last writes must not go between them.
            if (stopping() || polls_ended()) return std::nullopt;
            // While the PLC is in doubt, only what is left of the time it has to be shown down in.
            const double wait_s = _request_wait_s(request_timeout_s());
            const int part = static_cast<int>(std::min<std::int64_t>(reply_room(_client), span.end - at));
            try {
                const auto got = _db_read(span.db, at, part, wait_s < request_timeout_s() ? static_cast<int>(std::lround(wait_s * 1000)) : 0);
                bytes.insert(bytes.end(), got.begin(), got.end());
                _silence.answered(span.area);
            } catch (const RequestError& e) {
                // Recorded before the link is let go: a write queued behind this request is
                // judged in doubt when it went unanswered.
                if (e.kind() == Failure::silent) gone = _silence.unanswered(span.area);
                throw;
            }
            at += part;
        }
        if (!_span_in_read.written) return bytes;
    }
}

std::optional<Json> SiemensDriver::_read_s7(const std::string& tag, int wait_ms) {
    const auto a = _decode_address(tag);
    if (!a || !_has_client.load()) return std::nullopt;
    const auto bytes = _db_read(a->db, a->offset, type_size(a->type), wait_ms);
    return s7_value_at(*a, bytes.data());
}

std::optional<Json> SiemensDriver::read_tag(const std::string& tag) {
    if (!_has_client.load()) return std::nullopt;
    try {
        auto value = _read_s7(tag);
        if (value) _failures.forget(tag);
        return value;
    } catch (const std::exception& e) {
        const auto* failed = dynamic_cast<const RequestError*>(&e);
        if (failed && failed->kind() == Failure::link) _transport_closed(e.what());
        // Once per address and reason: an initial read against a dead PLC is one line, not one per tag.
        if (_failures.should_report_shared(tag, e.what())) {
            print_console_line("[Siemens] read_tag " + tag + ": " + e.what());
            _set_last_error("read " + tag + ": " + e.what());
        }
        return std::nullopt;
    }
}

bool SiemensDriver::holds_whole_word(const std::string& address) const {
    try {
        const auto a = _decode_address(address);
        return a && (a->type == "INT" || a->type == "DINT");
    } catch (const std::invalid_argument&) {
        return false;
    }
}

std::optional<std::string> SiemensDriver::takes_no_write(const std::string& address) const {
    try {
        if (const auto a = _decode_address(address)) {
            // The byte holds bits 0 to 7: setting another fails, clearing it changes nothing.
            if (a->type == "BOOL" && (a->bit < 0 || a->bit > 7))
                return "bit " + std::to_string(a->bit) + " of " + address + " names no bit of its byte";
            return std::nullopt;
        }
    } catch (const std::invalid_argument&) {
        // A number part that is none: the write itself fails and says so.
        return std::nullopt;
    }
    return "the address " + address +
           " is no data block value the S7 driver writes (DB<n>.<byte>.REAL, INT, DINT or BOOL.<bit>)";
}

std::optional<std::string> SiemensDriver::write_refusal(const std::string& tag, const Json& value) const {
    try {
        const auto a = _decode_address(tag);
        if (!a) return "the address " + tag + " names no data block value";
        if (a->type == "REAL") {
            const double d = s7_float_of(value);
            if (std::isinf(static_cast<float>(d)) && std::isfinite(d)) return std::string("float too large to pack with f format");
        } else if (a->type == "INT" || a->type == "DINT") {
            if (auto fraction = fraction_refusal("the " + a->type + " address", value)) return fraction;
            if (a->type == "INT") (void)int_in_range(value, -32768, 32767, "INT");
            else (void)int_in_range(value, INT32_MIN, INT32_MAX, "DINT");
        } else if (a->bit > 7 && is_truthy(value)) {
            return "bit " + std::to_string(a->bit) + " is not a bit of the byte (0-7)";
        }
        return std::nullopt;
    } catch (const std::invalid_argument& e) {
        return std::string(e.what());
    }
}


// The link opened (again) for a write; false, told as the write's failure, when it cannot be.
bool SiemensDriver::_link_for_write(const std::string& tag, int wait_ms) {
    try {
        _ensure_link(wait_ms);
        return true;
    } catch (const RequestError& e) {
        if (e.kind() == Failure::link) _transport_closed(e.what());
        else _note_request(false);
        print_console_line("[Siemens] write " + tag + ": " + e.what());
        _write_failed(write_refused_link_down(tag));
        return false;
    }
}

void SiemensDriver::write_tag(const std::string& tag, const Json& value) {
    // No client: nothing goes out, which the caller must hear.
    if (!_has_client.load()) {
        _write_failed(write_refused_link_down(tag));
        return;
    }
    // A write to a PLC in doubt waits no longer than a poll request would: writes queued behind
    // a hung PLC must not keep it shown up past the poll loop's bound. Judged once the request
    // ahead of it is done.
    std::lock_guard io(_io_lock);
    // With the link held: a write that waited behind a poll read must not go ahead of the run's
    // last writes.
    if (_hold_write()) return;
    // One of the run's last writes: it goes with all the others staged, in one request.
    if (polls_ended() && _write_staged(tag)) return;
    const int wait_ms = std::max(1, static_cast<int>(std::lround(
                                        _request_wait_s(request_timeout_s()) * 1000)));
    bool sent = false;  // the write itself went out
    try {
        const auto a = _decode_address(tag);
        if (!a) return;
        // Reopened first: a redial the CPU leaves unanswered is not a write it may have taken,
        // and one it refuses sends nothing.
        if (!_link_for_write(tag, wait_ms)) return;
        if (a->type != "BOOL") {
            const std::vector<std::uint8_t> bytes = s7_value_bytes(a->type, value);
            if (!_write_going()) {
                _write_given_up(tag);
                return;
            }
            sent = true;
            _db_write(a->db, a->offset, bytes, wait_ms);
        } else {
            const bool on = is_truthy(value);
            if (a->bit > 7) {
                if (on) throw std::invalid_argument("bit " + std::to_string(a->bit) + " is not a bit of the byte (0-7)");
                // Such a bit always reads FALSE: nothing to write.
                return;
            }
            // The bit alone: the PLC's other seven bits of the byte are never written back.
            if (!_write_going()) {
                _write_given_up(tag);
                return;
            }
            sent = true;
            _bits_write({BitItem{a->db, a->offset, a->bit, on}}, wait_ms);
        }
        _note_request(true);
    } catch (const std::exception& e) {
        _write_threw(e, tag, "", sent, wait_ms);
    }
}

void SiemensDriver::_write_threw(const std::exception& e, const std::string& tag, const std::string& where, bool sent,
                                 int wait_ms) {
    const auto* failed = dynamic_cast<const RequestError*>(&e);
    if (failed && failed->kind() == Failure::link) _transport_closed();
    const bool silent = failed && failed->kind() == Failure::silent;
    if (silent) _note_request(false);
    print_console_line("[Siemens] write " + tag + where + ": " + e.what());
    // Sent, and no answer came: the PLC may have carried it out.
    if (sent && silent) _write_unconfirmed(tag, wait_ms / 1000.0);
    // Sent, and the link lost under it (closed or reset before the answer): the same doubt.
    else if (sent && failed && failed->kind() == Failure::link) _write_unconfirmed_link_ended(tag, e.what());
    else _write_failed("write " + tag + where + ": " + e.what());
}

void SiemensDriver::_write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) {
    if (addresses.empty()) return;
    if (!_has_client.load()) {
        _write_failed(write_refused_link_down(addresses.front()));
        return;
    }
    const std::string& tag = addresses.front();
    // Words of one data block one after another are one write; bits one write of bit items (as
    // many as a request carries); anything else goes element by element, with the link held
    // throughout so that no poll read falls between them.
    std::vector<std::uint8_t> bytes;
    std::vector<BitItem> bits;
    std::optional<S7DbAddress> head;
    bool one_run = true;
    try {
        for (std::size_t i = 0; i < addresses.size() && one_run; ++i) {
            const auto a = _decode_address(addresses[i]);
            if (!a) return;
            if (i == 0) head = a;
            if ((a->type == "BOOL") != (head->type == "BOOL")) {
                one_run = false;
            } else if (a->type == "BOOL") {
                const bool on = is_truthy(values[i]);
                if (a->bit > 7 && on) throw std::invalid_argument("bit " + std::to_string(a->bit) + " is not a bit of the byte (0-7)");
                // Such a bit always reads FALSE: nothing to write.
                if (a->bit <= 7) bits.push_back(BitItem{a->db, a->offset, a->bit, on});
            } else if (a->db != head->db || a->offset != head->offset + static_cast<std::int64_t>(bytes.size())) {
                one_run = false;
            } else {
                const std::vector<std::uint8_t> b = s7_value_bytes(a->type, values[i]);
                bytes.insert(bytes.end(), b.begin(), b.end());
            }
        }
    } catch (const std::exception& e) {
        _write_failed("write " + tag + ": " + e.what());
        return;
    }
    std::lock_guard io(_io_lock);
    if (_hold_write()) return;
    if (!one_run) {
        for (std::size_t i = 0; i < addresses.size(); ++i) write_tag(addresses[i], values[i]);
        return;
    }
    if (head->type == "BOOL" && bits.empty()) return;
    const int wait_ms = std::max(1, static_cast<int>(std::lround(_request_wait_s(request_timeout_s()) * 1000)));
    if (!_link_for_write(tag, wait_ms)) return;
    try {
        if (!_write_going()) {
            _write_given_up(tag);
            return;
        }
        if (head->type == "BOOL") _bits_write(bits, wait_ms);
        else _db_write(head->db, head->offset, bytes, wait_ms);
        _note_request(true);
    } catch (const std::exception& e) {
        // The one request is the write itself: a silent one may have been carried out.
        _write_threw(e, tag, " to " + addresses.back(), true, wait_ms);
    }
}

void SiemensDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    stop_polling();
    _polling.store(true);
    const double interval = interval_ms / 1000.0;
    _poll_interval_s.store(interval);
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void SiemensDriver::stop_polling() {
    _polling.store(false);
    _stop_poll_thread();
    _poll.release();
}

Json SiemensDriver::read_tags(const std::vector<std::string>& tags) {
    Json result = Json::object();
    const double budget = initial_read_budget_s();
    const double deadline = _monotonic_now() + budget;
    // As the poll reads them: an array's elements in one span, in as few requests as the PDU
    // allows, so a large array's first values come in about one cycle's time, not one request an
    // element. In the order of their data blocks and offsets, whatever the order asked in.
    std::vector<std::string> ordered = tags;
    std::vector<std::pair<std::string, std::int64_t>> keys;
    keys.reserve(tags.size());
    for (const std::string& tag : tags) {
        std::int64_t offset = 0;
        try {
            if (const auto a = _decode_address(tag)) offset = a->offset;
        } catch (const std::exception&) {
        }
        keys.emplace_back(area_of(tag), offset);
    }
    std::vector<std::size_t> order(tags.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
    for (std::size_t i = 0; i < order.size(); ++i) ordered[i] = tags[order[i]];
    const std::vector<Span> spans = _spans_of(ordered, [&](const std::string& tag, const std::exception& e) {
        if (_failures.should_report_shared(tag, e.what())) _set_last_error("read " + tag + ": " + e.what());
    });
    std::set<std::string> silent;
    std::size_t done = 0;  // members of the spans behind
    // False when the read ends here.
    const auto read_span = [&](const Span& span, const auto& self) -> bool {
        try {
            std::vector<std::uint8_t> bytes;
            bytes.reserve(static_cast<std::size_t>(span.end - span.begin));
            std::lock_guard io(_io_lock);
            for (std::int64_t at = span.begin; at < span.end;) {
                const int part = static_cast<int>(std::min<std::int64_t>(reply_room(_client), span.end - at));
                const auto got = _db_read(span.db, at, part);
                _note_request(true);
                bytes.insert(bytes.end(), got.begin(), got.end());
                at += part;
            }
            for (const Span::Member& m : span.members) {
                result[m.tag] = s7_value_at(m.a, bytes.data() + (m.a.offset - span.begin));
                _failures.forget(m.tag);
            }
            return true;
        } catch (const std::exception& e) {
            const auto* failed = dynamic_cast<const RequestError*>(&e);
            // The CPU's own error reply is an answer.
            if (failed && (failed->kind() == Failure::item || failed->kind() == Failure::busy)) _note_request(true);
            // A member outside the data block fails the whole span: each is then read alone, so
            // that the others get their values.
            if (failed && failed->kind() == Failure::item && span.members.size() > 1) {
                for (const Span::Member& m : span.members)
                    if (!self(Span{span.area, span.db, m.a.offset, m.a.offset + type_size(m.a.type), {m}}, self)) return false;
                return true;
            }
            const std::string& tag = span.members.front().tag;
            if (_failures.should_report_shared(tag, e.what())) _set_last_error("read " + tag + ": " + e.what());
            if (!failed) return true;
            if (failed->kind() == Failure::link) {
                _transport_closed();
                return false;
            }
            // Each address of a block that does not answer would cost a time-out of its own, and
            // a CPU found gone (one that never answered, or a second miss in a row) each block.
            if (failed->kind() == Failure::silent) {
                silent.insert(span.area);
                if (_read_unanswered()) return false;
            }
            return true;
        }
    };
    for (const Span& span : spans) {
        if (io_interrupted() || !_has_client.load()) break;
        if (_monotonic_now() > deadline) {
            _set_last_error(fmt::format("initial read: stopped after {:.0f}s, {} tag(s) not read", budget, tags.size() - done));
            break;
        }
        done += span.members.size();
        if (silent.count(span.area)) continue;
        if (!read_span(span, read_span)) break;
    }
    return result;
}

void SiemensDriver::_poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval) {
    _poll_thread_id.store(std::this_thread::get_id());
    _shown_without_value.clear();
    const std::function<bool()> stopping = [&] { return !_polling.load() || stop.stop_requested(); };
    while (!stopping() && _has_client.load()) {
        bool any = false;
        // Whether the PLC was asked for anything: a list of addresses without meaning says nothing
        // about the connection and is not counted as a failed cycle.
        bool attempted = false;
        bool ended = false;
        bool replied = false;  // the CPU gave an error reply: an answer
        std::set<std::string> silent;  // blocks that did not answer this cycle
        _silence.begin_cycle();
        // The cycle's spans: members of one data block that follow one another (an array's
        // elements) are read together, so that an array is served as the PLC held it at one moment.
        const std::vector<Span> spans = _spans_of(_silence.schedule(tags, area_of), [&](const std::string& tag, const std::exception& e) {
            if (_failures.should_report_shared(tag, e.what())) _set_last_error("poll cycle (" + tag + "): " + e.what());
        });
        const auto notify = [&](const std::string& tag, const Json& value) {
            try {
                _notify(tag, value);
            } catch (const std::exception& e) {
                if (_failures.should_report_shared(tag, e.what())) _set_last_error("poll cycle (" + tag + "): " + e.what());
            }
        };
        // False when the cycle ends here.
        const auto poll_span = [&](const Span& span, const auto& self) -> bool {
            std::optional<bool> gone;
            try {
                const auto bytes = _read_span(span, stopping, gone);
                if (!bytes) return false;
                for (const Span::Member& m : span.members) {
                    _shown_without_value.erase(m.tag);
                    notify(m.tag, s7_value_at(m.a, bytes->data() + (m.a.offset - span.begin)));
                    any = true;
                    _failures.forget(m.tag);
                }
                return true;
            } catch (const std::exception& e) {
                // What stopping does to the request in flight says nothing about the PLC.
                if (stopping()) return false;
                const auto* failed = dynamic_cast<const RequestError*>(&e);
                // A member outside the data block fails the whole span: each is then read alone,
                // so that the others keep their values.
                if (failed && failed->kind() == Failure::item && span.members.size() > 1) {
                    for (const Span::Member& m : span.members)
                        if (!self(Span{span.area, span.db, m.a.offset, m.a.offset + type_size(m.a.type), {m}}, self)) return false;
                    return true;
                }
                const std::string& tag = span.members.front().tag;
                if (failed && (failed->kind() == Failure::item || failed->kind() == Failure::busy))
                    _error_reply("poll cycle (" + tag + "): " + e.what());
                else if (_failures.should_report_shared(tag, e.what()))
                    _set_last_error("poll cycle (" + tag + "): " + e.what());
                if (!failed) return true;
                switch (failed->kind()) {
                    case Failure::item:
                    case Failure::busy:
                        // An error reply is an answer; the addresses have no value until they read again.
                        _silence.answered(span.area);
                        replied = true;
                        for (const Span::Member& m : span.members)
                            if (_shown_without_value.insert(m.tag).second) notify(m.tag, Json());
                        break;
                    case Failure::garbled:
                        _silence.answered(span.area);
                        break;
                    case Failure::silent:
                        silent.insert(span.area);
                        ended = gone.value_or(false);
                        break;
                    case Failure::link:
                        _transport_closed(e.what());
                        ended = true;
                        break;
                }
                return !ended;
            }
        };
        for (const Span& span : spans) {
            if (stopping() || ended) break;
            if (silent.count(span.area)) continue;
            attempted = true;
            if (!poll_span(span, poll_span)) break;
        }
        if (stopping()) break;
        const bool answered = _silence.end_cycle(interval);
        if (!tags.empty() && attempted) _note_poll_cycle(any || replied, answered || replied);
        if (PollThread::sleep_for(stop, _pause_after_cycle_s(interval))) break;
    }
    std::thread::id self = std::this_thread::get_id();
    _poll_thread_id.compare_exchange_strong(self, std::thread::id{});
}

}  // namespace velquor
