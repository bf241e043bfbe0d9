#include "protocols/cip_client.h"
#include "protocols/cip_wire.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace velquor::protocols {
namespace {

using namespace cip_wire;


constexpr std::uint8_t SVC_GET_ATTRIBUTES_ALL = 0x01;
constexpr std::uint8_t SVC_GET_ATTRIBUTE_LIST = 0x03;
constexpr std::uint8_t SVC_MULTIPLE_SERVICE_PACKET = 0x0A;
constexpr std::uint8_t SVC_READ_TAG = 0x4C;
constexpr std::uint8_t SVC_WRITE_TAG = 0x4D;
constexpr std::uint8_t SVC_UNCONNECTED_SEND = 0x52;

// The Wall Clock Time object with its current time attribute (ULINT microseconds).
const std::vector<std::uint8_t> WALL_CLOCK_PATH = {0x20, 0x8B, 0x24, 0x01};
constexpr std::uint16_t WALL_CLOCK_CURRENT_US = 0x0B;
constexpr std::uint8_t STATUS_EMBEDDED_SERVICE_ERROR = 0x1E;
constexpr std::uint8_t STATUS_REPLY_TOO_LARGE = 0x11;

// Unconnected Send timing: 2^10 ms per tick, 5 ticks.
constexpr std::uint8_t PRIORITY_TIME_TICK = 0x0A;
constexpr std::uint8_t TIMEOUT_TICKS = 0x05;

std::uint64_t get64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

std::string hex(unsigned v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, v);
    return buf;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

unsigned long parse_number(std::string_view s, const std::string& what) {
    if (!all_digits(s) || s.size() > 9) throw CipError("Bad " + what + " '" + std::string(s) + "'");
    return std::stoul(std::string(s));
}

bool is_ipv4(std::string_view s) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!all_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// A port segment of the route: port 1 is the backplane, a link is a slot number or an address.
void append_port_segment(std::vector<std::uint8_t>& route, unsigned long port, std::string_view link) {
    if (port < 1 || port > 14) throw CipError("Bad CIP port number " + std::to_string(port));
    if (all_digits(link)) {
        const unsigned long n = parse_number(link, "link");
        if (n > 255) throw CipError("Bad CIP link number " + std::string(link));
        route.push_back(static_cast<std::uint8_t>(port));
        route.push_back(static_cast<std::uint8_t>(n));
        return;
    }
    if (!is_ipv4(link)) throw CipError("Bad CIP link address '" + std::string(link) + "'");
    route.push_back(static_cast<std::uint8_t>(0x10 | port));
    route.push_back(static_cast<std::uint8_t>(link.size()));
    route.insert(route.end(), link.begin(), link.end());
    if (link.size() % 2) route.push_back(0);
}

std::int64_t to_integer(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw CipEncodeError("integer out of range");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw CipEncodeError("cannot convert float to integer");
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        const auto b = s.find_first_not_of(" \t\r\n");
        const auto e = s.find_last_not_of(" \t\r\n");
        if (b == std::string::npos) throw CipEncodeError("invalid literal for int(): ''");
        s = s.substr(b, e - b + 1);
        std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
        if (!all_digits(std::string_view(s).substr(i)) || s.size() - i > 18)
            throw CipEncodeError("invalid literal for int(): '" + v.get<std::string>() + "'");
        return std::stoll(s);
    }
    throw CipEncodeError("value cannot be written as an integer");
}

double to_real(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        const char* begin = s.c_str();
        char* end = nullptr;
        const double d = std::strtod(begin, &end);
        std::string_view rest(end);
        const bool blank_start = s.empty() || s.find_first_not_of(" \t\r\n") == std::string::npos;
        if (blank_start || end == begin || rest.find_first_not_of(" \t\r\n") != std::string_view::npos)
            throw CipEncodeError("could not convert string to float: '" + s + "'");
        return d;
    }
    throw CipEncodeError("value cannot be written as a real number");
}

bool to_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) {
        std::string s;
        for (char c : v.get<std::string>()) s += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (s == "1" || s == "true" || s == "on") return true;
        if (s == "0" || s == "false" || s == "off" || s.empty()) return false;
        throw CipEncodeError("text '" + v.get<std::string>() + "' is no BOOL value");
    }
    throw CipEncodeError("value cannot be written as a BOOL");
}

void put_int(std::vector<std::uint8_t>& out, std::int64_t v, int bytes, std::int64_t lo, std::int64_t hi) {
    if (v < lo || v > hi) throw CipEncodeError("value " + std::to_string(v) + " out of range");
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF));
}

std::string ascii_text(const std::uint8_t* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) out += static_cast<char>(p[i]);
        else out += "\xEF\xBF\xBD";
    }
    return out;
}

// Bytes of a Read Tag reply's value for a type; 8 (the widest elementary type) when unknown.
std::size_t value_size(const CipTagType* type) {
    if (!type) return 8;
    switch (type->code) {
    case cip_type::BOOL:
    case cip_type::SINT:
    case cip_type::USINT:
    case cip_type::BYTE: return 1;
    case cip_type::INT:
    case cip_type::UINT:
    case cip_type::WORD: return 2;
    case cip_type::DINT:
    case cip_type::UDINT:
    case cip_type::DWORD:
    case cip_type::REAL: return 4;
    case cip_type::STRUCT: return type->structure_handle == cip_type::STRING_HANDLE ? 4 + cip_type::STRING_CAPACITY + 2 : 8;
    default: return 8;
    }
}

}  // namespace

bool cip_status_refuses_request(std::uint8_t general) {
    for (const auto& s : CIP_GENERAL_STATUSES)
        if (s.code == general) return s.refuses_request;
    return false;
}

bool cip_status_refuses_request(std::uint8_t general, std::uint16_t extended) {
    for (const auto& e : LOGIX_EXTENDED_STATUSES)
        if (e.general == general && e.extended == extended) return e.refuses_request;
    return cip_status_refuses_request(general);
}

std::string cip_status_text(std::uint8_t general, const std::vector<std::uint16_t>& extended) {
    const auto known = std::find_if(CIP_GENERAL_STATUSES.begin(), CIP_GENERAL_STATUSES.end(),
                                    [general](const CipGeneralStatusInfo& s) { return s.code == general; });
    std::string text;
    if (general == 0) text = "Success";
    else if (known != CIP_GENERAL_STATUSES.end()) text = known->name;
    else text = "CIP status 0x" + hex(general, 2);
    if (!extended.empty()) {
        const std::uint16_t ext = extended.front();
        text += " (extended status 0x" + hex(ext, 4);
        for (const auto& e : LOGIX_EXTENDED_STATUSES)
            if (e.general == general && e.extended == ext) text += ": " + std::string(e.name);
        text += ")";
    }
    return text;
}

std::vector<std::uint8_t> cip_tag_path(std::string_view tag) {
    if (tag.empty()) throw CipError("Empty tag name");
    std::vector<std::uint8_t> path;
    std::size_t pos = 0;
    while (pos <= tag.size()) {
        std::size_t dot = pos;
        int depth = 0;
        while (dot < tag.size() && (tag[dot] != '.' || depth > 0)) {
            if (tag[dot] == '[') ++depth;
            else if (tag[dot] == ']') --depth;
            ++dot;
        }
        const std::string_view part = tag.substr(pos, dot - pos);
        const std::size_t bracket = part.find('[');
        const std::string_view name = part.substr(0, bracket);
        if (name.empty() || name.size() > 255) throw CipError("Bad tag name '" + std::string(tag) + "'");
        for (char c : name)
            if (c == ']' || c == ',' || c == ' ') throw CipError("Bad tag name '" + std::string(tag) + "'");
        path.push_back(0x91);
        path.push_back(static_cast<std::uint8_t>(name.size()));
        path.insert(path.end(), name.begin(), name.end());
        if (name.size() % 2) path.push_back(0);
        if (bracket != std::string_view::npos) {
            if (part.back() != ']') throw CipError("Bad tag name '" + std::string(tag) + "'");
            std::string_view inside = part.substr(bracket + 1, part.size() - bracket - 2);
            while (true) {
                const std::size_t comma = inside.find(',');
                std::string_view idx = inside.substr(0, comma);
                while (!idx.empty() && idx.front() == ' ') idx.remove_prefix(1);
                while (!idx.empty() && idx.back() == ' ') idx.remove_suffix(1);
                if (!all_digits(idx) || idx.size() > 10) throw CipError("Bad array index in '" + std::string(tag) + "'");
                const unsigned long long n = std::stoull(std::string(idx));
                if (n > 0xFFFFFFFFull) throw CipError("Bad array index in '" + std::string(tag) + "'");
                if (n <= 0xFF) {
                    path.push_back(0x28);
                    path.push_back(static_cast<std::uint8_t>(n));
                } else if (n <= 0xFFFF) {
                    path.push_back(0x29);
                    path.push_back(0);
                    put16(path, static_cast<std::uint16_t>(n));
                } else {
                    path.push_back(0x2A);
                    path.push_back(0);
                    put32(path, static_cast<std::uint32_t>(n));
                }
                if (comma == std::string_view::npos) break;
                inside.remove_prefix(comma + 1);
            }
        }
        if (dot >= tag.size()) break;
        pos = dot + 1;
        if (pos == tag.size()) throw CipError("Bad tag name '" + std::string(tag) + "'");
    }
    return path;
}

std::optional<CipTagType> cip_type_from_name(std::string_view name) {
    static const std::map<std::string, std::uint16_t, std::less<>> names = {
        {"BOOL", cip_type::BOOL},   {"SINT", cip_type::SINT},   {"INT", cip_type::INT},     {"DINT", cip_type::DINT},
        {"LINT", cip_type::LINT},   {"USINT", cip_type::USINT}, {"UINT", cip_type::UINT},   {"UDINT", cip_type::UDINT},
        {"ULINT", cip_type::ULINT}, {"REAL", cip_type::REAL},   {"LREAL", cip_type::LREAL}, {"BYTE", cip_type::BYTE},
        {"WORD", cip_type::WORD},   {"DWORD", cip_type::DWORD}, {"LWORD", cip_type::LWORD},
    };
    if (name == "STRING") return CipTagType{cip_type::STRUCT, cip_type::STRING_HANDLE};
    if (auto it = names.find(name); it != names.end()) return CipTagType{it->second, 0};
    return std::nullopt;
}

std::vector<std::uint8_t> CipClient::encode_value(const CipTagType& type, const Json& value) {
    std::vector<std::uint8_t> out;
    switch (type.code) {
    case cip_type::BOOL: out.push_back(to_bool(value) ? 0xFF : 0x00); break;
    case cip_type::SINT: put_int(out, to_integer(value), 1, -128, 127); break;
    case cip_type::USINT:
    case cip_type::BYTE: put_int(out, to_integer(value), 1, 0, 255); break;
    case cip_type::INT: put_int(out, to_integer(value), 2, -32768, 32767); break;
    case cip_type::UINT:
    case cip_type::WORD: put_int(out, to_integer(value), 2, 0, 65535); break;
    case cip_type::DINT: put_int(out, to_integer(value), 4, INT32_MIN, INT32_MAX); break;
    case cip_type::UDINT:
    case cip_type::DWORD: put_int(out, to_integer(value), 4, 0, UINT32_MAX); break;
    case cip_type::LINT:
    case cip_type::ULINT:
    case cip_type::LWORD: put_int(out, to_integer(value), 8, INT64_MIN, INT64_MAX); break;
    case cip_type::REAL: {
        const double d = to_real(value);
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            throw CipEncodeError("float too large to pack with f format");
        put32(out, std::bit_cast<std::uint32_t>(static_cast<float>(d)));
        break;
    }
    case cip_type::LREAL: {
        const auto u = std::bit_cast<std::uint64_t>(to_real(value));
        put32(out, static_cast<std::uint32_t>(u));
        put32(out, static_cast<std::uint32_t>(u >> 32));
        break;
    }
    case cip_type::STRUCT: {
        if (type.structure_handle != cip_type::STRING_HANDLE)
            throw CipEncodeError("structure values cannot be written whole; write their members");
        if (!value.is_string()) throw CipEncodeError("a STRING takes text");
        std::string bytes;
        for (unsigned char c : value.get<std::string>()) {
            if (c < 0x80) bytes += static_cast<char>(c);
            else if ((c & 0xC0) != 0x80) bytes += '?';  // one '?' per non-ASCII character
        }
        if (bytes.size() > cip_type::STRING_CAPACITY)
            throw CipEncodeError("text longer than " + std::to_string(cip_type::STRING_CAPACITY) + " characters");
        put32(out, static_cast<std::uint32_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.resize(4 + cip_type::STRING_CAPACITY + 2, 0);
        break;
    }
    default: throw CipEncodeError("CIP type 0x" + hex(type.code, 2) + " cannot be written");
    }
    return out;
}

Json CipClient::decode_value(const CipTagType& type, const std::uint8_t* p, std::size_t n) {
    auto need = [&](std::size_t k) {
        if (n < k) throw CipError("Read Tag reply too short for its type");
    };
    switch (type.code) {
    case cip_type::BOOL: need(1); return Json(p[0] != 0);
    case cip_type::SINT: need(1); return Json(static_cast<std::int64_t>(static_cast<std::int8_t>(p[0])));
    case cip_type::USINT:
    case cip_type::BYTE: need(1); return Json(static_cast<std::int64_t>(p[0]));
    case cip_type::INT: need(2); return Json(static_cast<std::int64_t>(static_cast<std::int16_t>(get16(p))));
    case cip_type::UINT:
    case cip_type::WORD: need(2); return Json(static_cast<std::int64_t>(get16(p)));
    case cip_type::DINT: need(4); return Json(static_cast<std::int64_t>(static_cast<std::int32_t>(get32(p))));
    case cip_type::UDINT:
    case cip_type::DWORD: need(4); return Json(static_cast<std::int64_t>(get32(p)));
    case cip_type::LINT: need(8); return Json(static_cast<std::int64_t>(get64(p)));
    case cip_type::ULINT:
    case cip_type::LWORD: need(8); return Json(get64(p));
    case cip_type::REAL: need(4); return Json(static_cast<double>(std::bit_cast<float>(get32(p))));
    case cip_type::LREAL: need(8); return Json(std::bit_cast<double>(get64(p)));
    case cip_type::STRUCT: {
        if (type.structure_handle != cip_type::STRING_HANDLE)
            throw CipError("structure 0x" + hex(type.structure_handle, 4) +
                           " cannot be read whole; read its members by name");
        need(4);
        std::size_t len = get32(p);
        if (len > n - 4) len = n - 4;
        return Json(ascii_text(p + 4, len));
    }
    default: throw CipError("unsupported CIP data type 0x" + hex(type.code, 2));
    }
}

CipClient::CipClient(std::string path) {
    _channel.set_abort_signal(_abort);
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (true) {
        const std::size_t slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string_view host = parts[0];
    if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        const unsigned long port = parse_number(host.substr(colon + 1), "TCP port");
        if (port == 0 || port > 65535) throw CipError("Bad TCP port in '" + path + "'");
        _tcp_port = static_cast<std::uint16_t>(port);
        host = host.substr(0, colon);
    }
    if (host.empty()) throw CipError("No controller address in '" + path + "'");
    _host = std::string(host);
    if (parts.size() == 1) {
        append_port_segment(_route, 1, "0");
    } else if (parts.size() == 2) {
        append_port_segment(_route, 1, parts[1]);
    } else {
        if ((parts.size() - 1) % 2) throw CipError("Bad CIP route in '" + path + "'");
        for (std::size_t i = 1; i + 1 < parts.size(); i += 2)
            append_port_segment(_route, parse_number(parts[i], "CIP port"), parts[i + 1]);
    }
}

CipClient::~CipClient() { close(); }

void CipClient::force_close() noexcept { _abort->abort(); }

void CipClient::set_abort_signal(std::shared_ptr<AbortSignal> signal) {
    _caller_abort.reset();
    if (signal) _caller_abort = std::make_unique<AbortHook>(std::move(signal), [own = _abort] { own->abort(); });
}

std::vector<std::uint8_t> CipClient::encapsulate(std::uint16_t command, const std::vector<std::uint8_t>& data) {
    if (!_channel.is_open()) throw CipConnectionError("not connected");
    std::vector<std::uint8_t> frame;
    put16(frame, command);
    put16(frame, static_cast<std::uint16_t>(data.size()));
    put32(frame, _session);
    put32(frame, 0);                           // status
    // Each request its own sender context, which the reply must carry back: a reply that is late
    // or repeated answers another request and is never taken for this one's.
    const std::uint64_t context = ++_context;
    for (int i = 0; i < 8; ++i) frame.push_back(static_cast<std::uint8_t>(context >> (8 * i)));
    put32(frame, 0);                           // options
    frame.insert(frame.end(), data.begin(), data.end());
    if (_channel.peer_closed()) {
        _session = 0;
        _channel.close();
        throw CipNotSentError("the device closed the connection");
    }
    bool sent = false;
    try {
        _channel.write_all(frame.data(), frame.size(), _timeout);
        sent = true;
        std::array<std::uint8_t, 24> header{};
        std::vector<std::uint8_t> reply;
        const auto deadline = std::chrono::steady_clock::now() + _timeout;
        const auto left = [&] {
            return std::max<Duration>(deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(1));
        };
        // A copy of an earlier request's reply (a device or gateway that sent it twice) answers a
        // request already done with: it is passed over, and this request's reply read after it.
        while (true) {
            _channel.read_exact(header.data(), header.size(), left());
            reply.assign(get16(header.data() + 2), 0);
            if (!reply.empty()) _channel.read_exact(reply.data(), reply.size(), left());
            if (!answers_earlier_request(header.data() + 12, context)) break;
        }
        const std::uint16_t reply_command = get16(header.data());
        const std::uint32_t status = get32(header.data() + 8);
        if (reply_command != command) {
            out_of_step("EtherNet/IP reply to another command (0x" + hex(reply_command, 4) + ")");
        }
        if (!std::equal(header.begin() + 12, header.begin() + 20, frame.begin() + 12))
            out_of_step("EtherNet/IP reply to another request (sender context)");
        if (status != 0) throw CipError("EtherNet/IP encapsulation error 0x" + hex(status, 4));
        if (command == ENCAP_REGISTER_SESSION) _session = get32(header.data() + 4);
        return reply;
    } catch (const TransportError& e) {
        _session = 0;
        // The request left: a link that ends now may have ended after the device took it.
        if (sent && !e.timed_out()) throw CipReplyLostError(e.what());
        throw CipConnectionError(e.what(), e.timed_out());
    }
}

void CipClient::out_of_step(const std::string& why) {
    // What is still on its way belongs to other requests: the session is given up, and the next
    // open starts a fresh one.
    _session = 0;
    _channel.close();
    throw CipConnectionError(why);
}

void CipClient::open(Duration timeout) {
    close();
    try {
        _channel.connect(_host, _tcp_port, timeout);
    } catch (const TransportError& e) {
        throw CipConnectionError(e.what());
    }
    std::vector<std::uint8_t> data;
    put16(data, 1);  // protocol version
    put16(data, 0);  // options
    try {
        encapsulate(ENCAP_REGISTER_SESSION, data);
    } catch (...) {
        _session = 0;
        _channel.close();
        throw;
    }
    if (_session == 0) {
        _channel.close();
        throw CipError("EtherNet/IP session was not registered");
    }
    _types.clear();
}

void CipClient::close() noexcept {
    if (_channel.is_open() && _session != 0) {
        try {
            // Unregister has no reply: send it and close.
            std::vector<std::uint8_t> frame;
            put16(frame, ENCAP_UNREGISTER_SESSION);
            put16(frame, 0);
            put32(frame, _session);
            frame.resize(24, 0);
            _channel.write_all(frame.data(), frame.size(), std::chrono::milliseconds(500));
        } catch (...) {
        }
    }
    _session = 0;
    _channel.close();
}

CipClient::Reply CipClient::request(std::uint8_t service, const std::vector<std::uint8_t>& path,
                                    const std::vector<std::uint8_t>& data) {
    if (!is_open()) throw CipConnectionError("not connected");
    std::vector<std::uint8_t> embedded;
    embedded.push_back(service);
    embedded.push_back(static_cast<std::uint8_t>(path.size() / 2));
    embedded.insert(embedded.end(), path.begin(), path.end());
    embedded.insert(embedded.end(), data.begin(), data.end());

    std::vector<std::uint8_t> message = {SVC_UNCONNECTED_SEND, 0x02, 0x20, 0x06, 0x24, 0x01,
                                         PRIORITY_TIME_TICK, TIMEOUT_TICKS};
    put16(message, static_cast<std::uint16_t>(embedded.size()));
    message.insert(message.end(), embedded.begin(), embedded.end());
    if (embedded.size() % 2) message.push_back(0);
    message.push_back(static_cast<std::uint8_t>(_route.size() / 2));
    message.push_back(0);
    message.insert(message.end(), _route.begin(), _route.end());

    std::vector<std::uint8_t> body;
    put32(body, 0);   // interface handle: CIP
    put16(body, 10);  // timeout, seconds
    put16(body, 2);   // item count
    put16(body, CPF_NULL_ADDRESS);
    put16(body, 0);
    put16(body, CPF_UNCONNECTED_DATA);
    put16(body, static_cast<std::uint16_t>(message.size()));
    body.insert(body.end(), message.begin(), message.end());

    const auto reply = encapsulate(ENCAP_SEND_RR_DATA, body);
    // Interface handle, timeout, item count, then the items.
    if (reply.size() < 8) throw CipError("SendRRData reply too short");
    std::size_t pos = 6;
    const std::uint16_t items = get16(reply.data() + pos);
    pos += 2;
    const std::uint8_t* msg = nullptr;
    std::size_t msg_size = 0;
    for (std::uint16_t i = 0; i < items; ++i) {
        if (pos + 4 > reply.size()) throw CipError("SendRRData reply too short");
        const std::uint16_t type = get16(reply.data() + pos);
        const std::uint16_t len = get16(reply.data() + pos + 2);
        pos += 4;
        if (pos + len > reply.size()) throw CipError("SendRRData reply too short");
        if (type == CPF_UNCONNECTED_DATA) {
            msg = reply.data() + pos;
            msg_size = len;
        }
        pos += len;
    }
    if (!msg || msg_size < 4) throw CipError("SendRRData reply without a CIP message");
    const std::uint8_t reply_service = msg[0];
    Reply out;
    out.general_status = msg[2];
    const std::size_t ext_words = msg[3];
    if (4 + 2 * ext_words > msg_size) throw CipError("CIP reply too short");
    for (std::size_t i = 0; i < ext_words; ++i) out.extended_status.push_back(get16(msg + 4 + 2 * i));
    if (reply_service != (service | 0x80) && reply_service != (SVC_UNCONNECTED_SEND | 0x80))
        out_of_step("CIP reply to another service (0x" + hex(reply_service, 2) + ")");
    if (reply_service == (SVC_UNCONNECTED_SEND | 0x80) && out.general_status == 0)
        throw CipError("CIP routing reply without the embedded answer");
    out.data.assign(msg + 4 + 2 * ext_words, msg + msg_size);
    return out;
}

// The type and value of Read Tag reply data; CipError when they do not decode.
CipTagResult CipClient::decode_tag_reply(const std::string& tag, const std::uint8_t* data, std::size_t size) {
    CipTagResult result;
    result.tag = tag;
    if (size < 2) throw CipError("Read Tag reply for '" + tag + "' without data");
    CipTagType type{get16(data), 0};
    std::size_t offset = 2;
    if (type.code == cip_type::STRUCT) {
        if (size < 4) throw CipError("Read Tag reply for '" + tag + "' without a structure handle");
        type.structure_handle = get16(data + 2);
        offset = 4;
    }
    // A tag's type is learnt once per session: a reply of another type belongs to another request.
    if (const auto known = _types.find(tag); known != _types.end() &&
        (known->second.code != type.code || known->second.structure_handle != type.structure_handle))
        out_of_step("Read Tag reply for '" + tag + "' of type 0x" + hex(type.code, 4) + ", not its type 0x" +
                    hex(known->second.code, 4));
    result.type = type;
    _types[tag] = type;
    result.value = decode_value(type, data + offset, size - offset);
    return result;
}

CipTagResult CipClient::read(const std::string& tag) {
    CipTagResult result;
    result.tag = tag;
    std::vector<std::uint8_t> path;
    try {
        path = cip_tag_path(tag);
    } catch (const CipError& e) {
        result.error = e.what();
        return result;
    }
    std::vector<std::uint8_t> data;
    put16(data, 1);
    const Reply reply = request(SVC_READ_TAG, path, data);
    if (reply.general_status != 0) {
        result.error = cip_status_text(reply.general_status, reply.extended_status);
        result.general_status = reply.general_status;
        result.extended_status = reply.extended_status.empty() ? 0 : reply.extended_status.front();
        return result;
    }
    try {
        return decode_tag_reply(tag, reply.data.data(), reply.data.size());
    } catch (const CipConnectionError&) {
        throw;
    } catch (const CipError& e) {
        // One tag asked for: what it could not decode is that tag's answer.
        if (reply.data.size() >= 2) result.type.code = get16(reply.data.data());
        result.error = e.what();
        return result;
    }
}

CipReadPlan CipClient::pack_reads(const std::vector<std::string>& tags) const {
    // Multiple Service Packet request: service, path size, Message Router path, count, offsets.
    // Reply: service, reserved, status, extended size, count, offsets; each embedded reply adds
    // its own four header bytes, the type (and a structure's handle) and the value.
    constexpr std::size_t REQUEST_HEAD = 2 + 4 + 2;
    constexpr std::size_t REPLY_HEAD = 4 + 2;
    CipReadPlan plan;
    CipReadPacket packet;
    std::vector<std::uint8_t> body;  // the embedded requests of the current packet
    std::vector<std::uint16_t> offsets;
    std::size_t request_size = REQUEST_HEAD, reply_size = REPLY_HEAD;
    const auto finish = [&] {
        if (packet.tags.empty()) return;
        const std::size_t n = packet.tags.size();
        packet.request.reserve(2 + 2 * n + body.size());
        put16(packet.request, static_cast<std::uint16_t>(n));
        for (std::uint16_t o : offsets) put16(packet.request, static_cast<std::uint16_t>(o + 2 + 2 * n));
        packet.request.insert(packet.request.end(), body.begin(), body.end());
        plan.packets.push_back(std::move(packet));
        packet = CipReadPacket{};
        body.clear();
        offsets.clear();
        request_size = REQUEST_HEAD;
        reply_size = REPLY_HEAD;
    };
    for (std::size_t i = 0; i < tags.size(); ++i) {
        std::vector<std::uint8_t> path;
        try {
            path = cip_tag_path(tags[i]);
        } catch (const CipError& e) {
            plan.refused.emplace_back(i, e.what());
            continue;
        }
        const auto known = _types.find(tags[i]);
        const CipTagType* type = known == _types.end() ? nullptr : &known->second;
        const std::size_t type_bytes = type && type->code == cip_type::STRUCT ? 4 : 2;
        const std::size_t request_bytes = 2 + 2 + path.size() + 2;
        const std::size_t reply_bytes = 2 + 4 + type_bytes + value_size(type);
        if (!packet.tags.empty() && (request_size + request_bytes > MAX_UNCONNECTED_MESSAGE ||
                                     reply_size + reply_bytes > MAX_UNCONNECTED_MESSAGE))
            finish();
        offsets.push_back(static_cast<std::uint16_t>(body.size()));
        body.push_back(SVC_READ_TAG);
        body.push_back(static_cast<std::uint8_t>(path.size() / 2));
        body.insert(body.end(), path.begin(), path.end());
        put16(body, 1);
        packet.tags.push_back(i);
        request_size += request_bytes;
        reply_size += reply_bytes;
    }
    finish();
    return plan;
}

void CipClient::read_packet(const std::vector<std::string>& tags, const CipReadPacket& packet,
                            std::vector<CipTagResult>& out) {
    const Reply reply = request(SVC_MULTIPLE_SERVICE_PACKET, MESSAGE_ROUTER_PATH, packet.request);
    if (reply.general_status == STATUS_REPLY_TOO_LARGE && packet.tags.size() > 1) {
        // Values larger than expected (a type not learnt yet): the halves go again, packed anew
        // from the types that are known now.
        const std::size_t half = packet.tags.size() / 2;
        for (const auto& part : {std::vector<std::size_t>(packet.tags.begin(), packet.tags.begin() + static_cast<std::ptrdiff_t>(half)),
                                 std::vector<std::size_t>(packet.tags.begin() + static_cast<std::ptrdiff_t>(half), packet.tags.end())}) {
            std::vector<std::string> names;
            for (std::size_t i : part) names.push_back(tags[i]);
            const CipReadPlan plan = pack_reads(names);
            for (const CipReadPacket& p : plan.packets) {
                CipReadPacket mapped = p;
                for (std::size_t& i : mapped.tags) i = part[i];
                read_packet(tags, mapped, out);
            }
        }
        return;
    }
    if (reply.general_status != 0 && reply.general_status != STATUS_EMBEDDED_SERVICE_ERROR) {
        // The packet itself was refused (a route that leads nowhere, ...): each of its tags says so.
        const std::string text = cip_status_text(reply.general_status, reply.extended_status);
        for (std::size_t i : packet.tags) {
            out[i].error = text;
            out[i].general_status = reply.general_status;
            out[i].extended_status = reply.extended_status.empty() ? 0 : reply.extended_status.front();
        }
        return;
    }
    const auto& d = reply.data;
    const std::size_t n = packet.tags.size();
    if (d.size() < 2 || get16(d.data()) != n || d.size() < 2 + 2 * n)
        throw CipError("Multiple Service Packet reply does not match its request");
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t start = get16(d.data() + 2 + 2 * k);
        const std::size_t end = k + 1 < n ? get16(d.data() + 2 + 2 * (k + 1)) : d.size();
        if (start < 2 + 2 * n || end > d.size() || start + 4 > end)
            throw CipError("Multiple Service Packet reply with a bad offset");
        const std::uint8_t* r = d.data() + start;
        const std::size_t size = end - start;
        const std::size_t ext_words = r[3];
        if (r[0] != (SVC_READ_TAG | 0x80) || 4 + 2 * ext_words > size)
            throw CipError("Multiple Service Packet reply holds no Read Tag answer");
        CipTagResult& result = out[packet.tags[k]];
        if (r[2] != 0) {
            std::vector<std::uint16_t> ext;
            for (std::size_t e = 0; e < ext_words; ++e) ext.push_back(get16(r + 4 + 2 * e));
            result.error = cip_status_text(r[2], ext);
            result.general_status = r[2];
            result.extended_status = ext.empty() ? 0 : ext.front();
            continue;
        }
        const std::size_t at = 4 + 2 * ext_words;
        result = decode_tag_reply(result.tag, r + at, size - at);
    }
}

std::vector<CipTagResult> CipClient::read(const std::vector<std::string>& tags) {
    std::vector<CipTagResult> out(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) out[i].tag = tags[i];
    const CipReadPlan plan = pack_reads(tags);
    for (const auto& [i, why] : plan.refused) out[i].error = why;
    for (const CipReadPacket& packet : plan.packets) read_packet(tags, packet, out);
    return out;
}

CipClockReading CipClient::read_clock() {
    std::vector<std::uint8_t> data;
    put16(data, 1);
    put16(data, WALL_CLOCK_CURRENT_US);
    const Reply reply = request(SVC_GET_ATTRIBUTE_LIST, WALL_CLOCK_PATH, data);
    CipClockReading out;
    if (reply.general_status != 0) {
        out.error = cip_status_text(reply.general_status, reply.extended_status);
        return out;
    }
    // Count, then per attribute: id, status, value.
    const auto& d = reply.data;
    if (d.size() < 6 || get16(d.data()) != 1 || get16(d.data() + 2) != WALL_CLOCK_CURRENT_US)
        throw CipError("Wall Clock Time reply does not match its request");
    if (const std::uint16_t status = get16(d.data() + 4); status != 0) {
        out.error = cip_status_text(static_cast<std::uint8_t>(status));
        return out;
    }
    if (d.size() < 14) throw CipError("Wall Clock Time reply too short");
    out.microseconds = get64(d.data() + 6);
    return out;
}

CipTagResult CipClient::write_typed(const std::string& tag, const Json& value, const CipTagType& type) {
    CipTagResult result;
    result.tag = tag;
    result.type = type;
    result.value = value;
    const std::vector<std::uint8_t> encoded = encode_value(type, value);
    std::vector<std::uint8_t> path;
    try {
        path = cip_tag_path(tag);
    } catch (const CipError& e) {
        result.error = e.what();
        return result;
    }
    std::vector<std::uint8_t> data;
    put16(data, type.code);
    if (type.code == cip_type::STRUCT) put16(data, type.structure_handle);
    put16(data, 1);
    data.insert(data.end(), encoded.begin(), encoded.end());
    const Reply reply = request(SVC_WRITE_TAG, path, data);
    if (reply.general_status != 0) {
        result.error = cip_status_text(reply.general_status, reply.extended_status);
        result.general_status = reply.general_status;
        result.extended_status = reply.extended_status.empty() ? 0 : reply.extended_status.front();
    }
    return result;
}

CipTagResult CipClient::write(const std::string& tag, const Json& value) {
    auto it = _types.find(tag);
    if (it == _types.end()) {
        CipTagResult probe = read(tag);
        if (!probe.error.empty() && probe.type.code == 0) {
            probe.value = value;
            return probe;
        }
        it = _types.find(tag);
        if (it == _types.end()) throw CipError("type of tag '" + tag + "' unknown");
    }
    return write_typed(tag, value, it->second);
}

CipTagResult CipClient::write(const std::string& tag, const Json& value, std::string_view type_name) {
    const auto type = cip_type_from_name(type_name);
    if (!type) throw CipEncodeError("unknown CIP type '" + std::string(type_name) + "'");
    return write_typed(tag, value, *type);
}

CipIdentity CipClient::identity() {
    const Reply reply = request(SVC_GET_ATTRIBUTES_ALL, {0x20, 0x01, 0x24, 0x01}, {});
    if (reply.general_status != 0) throw CipError(cip_status_text(reply.general_status, reply.extended_status));
    const auto& d = reply.data;
    if (d.size() < 15) throw CipError("Identity reply too short");
    CipIdentity id;
    id.vendor_id = get16(d.data());
    id.device_type = get16(d.data() + 2);
    id.product_code = get16(d.data() + 4);
    id.revision_major = d[6];
    id.revision_minor = d[7];
    id.status = get16(d.data() + 8);
    id.serial_number = get32(d.data() + 10);
    const std::size_t len = d[14];
    id.product_name = ascii_text(d.data() + 15, std::min(len, d.size() - 15));
    return id;
}

}  // namespace velquor::protocols
