/*
 * Reads and writes tags of a Siemens PLC through the snap7 client. An address text is parsed into
 * area, byte offset, type and bit, and the tag methods convert between JSON values and the
 * big-endian bytes of that type. Library results of transfers pass through check(), which throws
 * on an error and clears `connected` when the link is gone. connect() builds a new client each
 * time, and an abort hook tied to that client is removed before the client is destroyed.
 */
#include "label_engine/plc/siemens.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>

#include <snap7.h>
#include <snap7_abort.h>

#include "core/py_number.h"
#include "core/py_text.h"
#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"

namespace velquor::label {
namespace {

// The parser takes the first name that the type text begins with. No name here begins with
// another, so the order is free; a new name that extends an existing one must stand before it.
constexpr const char* TYPES[] = {"REAL", "DWORD", "DINT", "WORD", "INT", "BYTE", "X", "STRING"};

// Sizes in bytes. A STRING is two header bytes and up to 254 characters, though the tag methods
// transfer only the part they need. BYTE and X take the final 1, as a bit is read within its byte.
int type_size(const std::string& t) {
    if (t == "REAL" || t == "DWORD" || t == "DINT") return 4;
    if (t == "WORD" || t == "INT") return 2;
    if (t == "STRING") return 256;
    return 1;
}

// A decimal number with optional blanks around it, as int() takes it; addresses have no negative
// offsets.
int address_number(const std::string& text, const std::string& address) {
    // Starting at -1 lets a text that does not parse and a negative number end in the same error.
    // The upper limit guards the cast to int.
    std::int64_t n = -1;
    try {
        n = py_int(text);
    } catch (const std::exception&) {
    }
    if (n < 0 || n > std::numeric_limits<int>::max())
        throw ValueError("Invalid S7 address '" + address + "': '" + text + "' is not a number");
    return static_cast<int>(n);
}

// The library's text of an error code. It pads its layers as " TCP : Connection refused" and
// runs the client, ISO and TCP parts together; each part here reads "TCP: Connection refused",
// joined by "; ".
std::string error_text(int code) {
    char buf[256] = {0};
    Cli_ErrorText(code, buf, sizeof buf);
    std::string out;
    const std::string raw = buf;
    std::size_t i = 0;
    while (i < raw.size()) {
        // A part begins with a three-letter layer name and " : ".
        std::size_t next = std::string::npos;
        // The search starts one past i, so the blank that opens the current part is not found
        // again and each round moves forward. " ISO : A TCP : B" is cut at the blank before TCP
        // and becomes "ISO: A; TCP: B".
        for (std::size_t k = i + 1; k + 6 <= raw.size(); ++k) {
            if (raw[k] == ' ' && raw.compare(k + 4, 3, " : ") == 0 && std::isupper(static_cast<unsigned char>(raw[k + 1]))) {
                next = k;
                break;
            }
        }
        std::string part(py_strip(raw.substr(i, next == std::string::npos ? std::string::npos : next - i)));
        if (part.size() > 6 && part.compare(3, 3, " : ") == 0) part.erase(3, 1);
        if (!part.empty()) out += (out.empty() ? "" : "; ") + part;
        i = next == std::string::npos ? raw.size() : next;
    }
    return out;
}

// Views the stored integer as a snap7 handle, which lets the header hold the client without
// including snap7.
S7Object* obj(std::uintptr_t& c) { return reinterpret_cast<S7Object*>(&c); }

}  // namespace

S7Address parse_s7_address(const std::string& address_in) {
    // Case and outer blanks do not matter, and the error texts below quote this cleaned form.
    // "DB1,REAL4" gives block 1, type REAL, start 4 and size 4; "DB1,X0.1" gives start 0 and bit
    // 1.
    const std::string address = py_upper(py_strip(address_in));
    S7Address a;
    if (address.rfind("DB", 0) == 0) {
        const std::size_t comma = address.find(',');
        if (comma == std::string::npos) throw ValueError("Invalid S7 address '" + address + "': expected DB<n>,<TYPE><offset>");
        a.is_db = true;
        a.area = S7AreaDB;
        a.db_num = address_number(address.substr(2, comma - 2), address);
        std::string type_part = address.substr(comma + 1);
        // Whatever follows a second comma is dropped.
        if (const std::size_t next = type_part.find(','); next != std::string::npos) type_part.resize(next);
        for (const char* t : TYPES) {
            if (type_part.rfind(t, 0) == 0) {
                a.s7type = t;
                break;
            }
        }
        if (a.s7type.empty()) throw ValueError("Invalid S7 address '" + address + "': unknown type '" + type_part + "'");
        const std::string offset = type_part.substr(a.s7type.size());
        if (const std::size_t dot = offset.find('.'); dot != std::string::npos) {
            a.start = address_number(offset.substr(0, dot), address);
            a.bit_offset = address_number(offset.substr(dot + 1), address);
        } else {
            a.start = py_strip(offset).empty() ? 0 : address_number(offset, address);
        }
        a.size = type_size(a.s7type);
    } else {
        if (address.empty()) throw ValueError("Invalid S7 address: empty");
        switch (address[0]) {
        case 'M': a.area = S7AreaMK; break;
        case 'Q': a.area = S7AreaPA; break;
        case 'I': a.area = S7AreaPE; break;
        default:
            throw ValueError("Invalid S7 address '" + address + "': the area must be M, Q or I (or DB<n>,<TYPE><offset>)");
        }
        const std::string offset = address.substr(1);
        if (const std::size_t dot = offset.find('.'); dot != std::string::npos) {
            a.start = address_number(offset.substr(0, dot), address);
            a.bit_offset = address_number(offset.substr(dot + 1), address);
        } else {
            a.start = address_number(offset, address);
        }
        // These areas hold single bits here, so "M5" without a dot is bit 0 of byte 5.
        a.size = 1;
        a.s7type = "X";
    }
    // One check serves both branches; an address without a dot keeps the default bit 0 and passes.
    if (a.bit_offset < 0 || a.bit_offset > 7)
        throw ValueError("Invalid S7 address '" + address + "': bit " + std::to_string(a.bit_offset) + " is outside 0..7");
    return a;
}

SiemensDriver::SiemensDriver(const Json& settings)
    : PLCDriver(setting_text(settings, "host", std::nullopt), setting_int(settings, "port", DEFAULT_PORT)),
      rack(setting_int(settings, "rack", 0)),
      slot(setting_int(settings, "slot", 1)) {}

SiemensDriver::~SiemensDriver() { disconnect(); }

bool SiemensDriver::connect() {
    try {
        // An earlier client is dropped first, hook included, so a reconnect starts from a fresh
        // handle and leaks nothing.
        release_client();
        S7Object c = Cli_Create();
        _client = static_cast<std::uintptr_t>(c);
        // The hook has to be in place before Cli_ConnectTo, so that an abort can also end a
        // connection attempt. It captures the handle by value, because `_client` may change later.
        if (_abort) _abort_hook = std::make_unique<protocols::AbortHook>(_abort, [c] { Cli_AbortWait(c); });
        // "address:port" reaches an S7 endpoint on another port than ISO-on-TCP's 102.
        std::string address = host;
        std::uint16_t tcp_port = DEFAULT_PORT;
        if (const std::size_t colon = address.rfind(':'); colon != std::string::npos) {
            const int p = address_number(address.substr(colon + 1), host);
            if (p < 1 || p > 65535) throw ValueError("Invalid S7 port in '" + host + "'");
            tcp_port = static_cast<std::uint16_t>(p);
            // The port is cut off only after it has been parsed: "plc:1102" leaves the address
            // "plc" and the port 1102.
            address.resize(colon);
        }
        // The port must be set before the connection is opened to have an effect on it. The
        // receive time-out is in milliseconds.
        Cli_SetParam(c, p_u16_RemotePort, &tcp_port);
        int recv_timeout = 3000;
        Cli_SetParam(c, p_i32_RecvTimeout, &recv_timeout);
        const int rc = Cli_ConnectTo(c, address.c_str(), rack, slot);
        // The throw is caught just below and becomes a false return with the text in `_error`. The
        // client stays allocated until the next connect() or disconnect().
        if (rc != 0) throw PlcError(error_text(rc));
        int state = 0;
        Cli_GetConnected(c, &state);
        connected = state != 0;
        _error.reset();
        return connected;
    } catch (const std::exception& e) {
        _error = e.what();
        connected = false;
        return false;
    }
}

void SiemensDriver::release_client() {
    // The hook goes first: once it is removed, no other thread touches the client.
    _abort_hook.reset();
    // A zero handle means there is no client, so calling this again does nothing.
    if (_client) {
        Cli_Disconnect(*obj(_client));
        Cli_Destroy(obj(_client));
        _client = 0;
    }
}

void SiemensDriver::disconnect() {
    release_client();
    connected = false;
}

bool SiemensDriver::ping() {
    if (!connected || !_client) return connect();
    int state = 0;
    // Asks the library for its connection state and reads no tag.
    Cli_GetConnected(*obj(_client), &state);
    connected = state != 0;
    return connected;
}

void SiemensDriver::check(int code, const char* what) {
    if (code == 0) return;
    // TCP (low word) and ISO (0x000F0000) errors mean the link is gone, and so does a reply that
    // is not a proper answer to the request (the client's "invalid CPU answer"); CPU and other
    // client errors (an item that does not exist) leave it up.
    constexpr unsigned invalid_cpu_answer = 0x00800000u;
    // The mask keeps the low 20 bits. 0x00010000 leaves a non-zero rest and drops the link, while
    // 0x00C00000 leaves 0 and keeps it.
    if ((static_cast<unsigned>(code) & 0x000FFFFFu) != 0 || static_cast<unsigned>(code) == invalid_cpu_answer)
        connected = false;
    // The library may have closed the connection itself on an error the mask does not cover, so
    // its own state is asked too. A non-zero code always ends in the throw below.
    int state = 0;
    if (_client && Cli_GetConnected(*obj(_client), &state) == 0 && state == 0) connected = false;
    throw PlcError(std::string(what) + ": " + error_text(code));
}

std::string SiemensDriver::read_bytes(const S7Address& a, int start, int size) {
    // Room for the largest reply the negotiated PDU can carry, with guard bytes past the request:
    // a reply longer than the request stays inside the buffer and fails the read.
    constexpr char guard = '\xA5';
    int requested_pdu = 0;
    int negotiated_pdu = 0;
    Cli_GetPduLength(*obj(_client), &requested_pdu, &negotiated_pdu);
    // A 4-byte read with a negotiated PDU of 480 gets 4 + 960 = 964 bytes, all preset to the guard
    // value.
    std::string buf(static_cast<std::size_t>(size) + static_cast<std::size_t>(std::max(negotiated_pdu, 960)), guard);
    const int rc = Cli_ReadArea(*obj(_client), a.area, a.is_db ? a.db_num : 0, start, size, S7WLByte, buf.data());
    check(rc, "S7 read failed");
    // A changed byte past the request shows that the reply was too long. The link is then marked
    // as lost, so the owner reconnects before the next transfer.
    if (buf.find_first_not_of(guard, static_cast<std::size_t>(size)) != std::string::npos) {
        connected = false;
        throw PlcError("S7 read failed: the reply carried more data than the " + std::to_string(size) + " bytes asked for");
    }
    buf.resize(static_cast<std::size_t>(size));
    return buf;
}

void SiemensDriver::write_bytes(const S7Address& a, int start, const std::string& bytes) {
    // The library takes a pointer to non-const data, hence the copy.
    std::string buf = bytes;
    const int rc = Cli_WriteArea(*obj(_client), a.area, a.is_db ? a.db_num : 0, start, static_cast<int>(buf.size()),
                                 S7WLByte, buf.data());
    check(rc, "S7 write failed");
}

Json SiemensDriver::read_tag(const std::string& address, const std::string&) {
    if (!connected || !_client) throw PlcConnectionError("Not connected");
    const S7Address a = parse_s7_address(address);
    if (a.s7type == "STRING") {
        // The two header bytes first, then only the characters: a string near the end of its
        // data block cannot be read as a fixed 256-byte block.
        const std::string head = read_bytes(a, a.start, 2);
        // The length byte is 0 to 255; for 0 the second read is skipped, as there is nothing to
        // ask for.
        const auto len = static_cast<unsigned char>(head[1]);
        const std::string chars = len ? read_bytes(a, a.start + 2, len) : std::string();
        std::string out;
        for (unsigned char c : chars) {
            // A byte outside ASCII becomes U+FFFD, which keeps the result valid UTF-8 whatever
            // code page the PLC program used.
            if (c < 0x80) out += static_cast<char>(c);
            else out += "\xEF\xBF\xBD";
        }
        return Json(out);
    }
    const std::string raw = read_bytes(a, a.start, a.size);
    const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
    // S7 data has the high byte first: 3F 80 00 00 joins to 0x3F800000, which is the REAL 1.0.
    auto be32 = [&] { return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3]; };
    if (a.s7type == "REAL") return Json(static_cast<double>(std::bit_cast<float>(be32())));
    // Both 32-bit integer types are read as signed, matching the range write_tag() accepts: FF FF
    // FF FF is -1. The 16-bit types below follow the same rule.
    if (a.s7type == "DWORD" || a.s7type == "DINT") return Json(static_cast<std::int64_t>(static_cast<std::int32_t>(be32())));
    if (a.s7type == "WORD" || a.s7type == "INT")
        return Json(static_cast<std::int64_t>(static_cast<std::int16_t>((b[0] << 8) | b[1])));
    // The whole byte was read; for 0x05 and bit 2 the shift gives 1, so the tag is true.
    if (a.s7type == "X") return Json(((b[0] >> a.bit_offset) & 1) != 0);
    return Json(static_cast<std::int64_t>(b[0]));
}

bool SiemensDriver::write_tag(const std::string& address, const Json& value, const std::string&) {
    if (!connected || !_client) throw PlcConnectionError("Not connected");
    const S7Address a = parse_s7_address(address);
    // Emits the n low bytes of v, highest first: 0x1234 with n = 2 gives 12 34.
    auto be = [](std::uint64_t v, int n) {
        std::string out;
        for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    // The range is checked before the value is narrowed. Without it 40000 written to an INT would
    // wrap to -25536.
    auto ranged = [&](std::int64_t lo, std::int64_t hi) {
        const std::int64_t v = to_integer(value);
        if (v < lo || v > hi)
            throw ValueError("value " + std::to_string(v) + " is out of range for " + a.s7type + " (" + std::to_string(lo) +
                             ".." + std::to_string(hi) + ")");
        return v;
    };
    std::string data;
    if (a.s7type == "REAL") {
        const double d = to_real(value);
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            throw ValueError("value " + text_form(Json(d)) + " is out of range for REAL");
        data = be(std::bit_cast<std::uint32_t>(static_cast<float>(d)), 4);
    } else if (a.s7type == "DWORD" || a.s7type == "DINT") {
        data = be(static_cast<std::uint32_t>(ranged(INT32_MIN, INT32_MAX)), 4);
    } else if (a.s7type == "WORD" || a.s7type == "INT") {
        data = be(static_cast<std::uint16_t>(ranged(-32768, 32767)), 2);
    } else if (a.s7type == "X") {
        // The library's bit access: the CPU sets or clears the one bit, the byte's other bits are
        // not rewritten behind the program's back.
        unsigned char bit = truth(value) ? 1 : 0;
        // With bit access the start counts bits instead of bytes: X2.3 is 2 * 8 + 3 = 19.
        const int rc = Cli_WriteArea(*obj(_client), a.area, a.is_db ? a.db_num : 0, a.start * 8 + a.bit_offset, 1,
                                     S7WLBit, &bit);
        check(rc, "S7 write failed");
        return true;
    } else if (a.s7type == "STRING") {
        // S7 string: byte 0 the declared maximum (kept), byte 1 the current length, then ASCII.
        if (!value.is_string()) throw ValueError("an S7 STRING takes text, not " + literal_form(value));
        std::string text;
        for (unsigned char c : value.get<std::string>()) {
            // A character outside ASCII becomes a single '?': its UTF-8 lead byte is replaced and
            // its continuation bytes are dropped, so C3 A9 yields one '?' and the length still
            // counts characters.
            if (c < 0x80) text += static_cast<char>(c);
            else if ((c & 0xC0) != 0x80) text += '?';
        }
        // The declared maximum is read from the PLC, since the address does not carry it. A 0
        // there counts as 254. The limit also keeps the length within its single byte.
        const auto max_len = static_cast<unsigned char>(read_bytes(a, a.start, 1)[0]);
        const std::size_t capacity = max_len == 0 ? 254 : max_len;
        if (text.size() > capacity)
            throw ValueError("text of " + std::to_string(text.size()) + " characters is longer than the S7 STRING[" +
                             std::to_string(capacity) + "] at " + address);
        // Length and text go out together from the second byte on: "AB" is written as 02 41 42 at
        // start + 1. Older characters beyond the new length stay in the PLC, and read_tag() stops
        // before them.
        data = std::string(1, static_cast<char>(text.size())) + text;
        write_bytes(a, a.start + 1, data);
        return true;
    } else {
        data = be(static_cast<std::uint8_t>(ranged(0, 255)), 1);
    }
    write_bytes(a, a.start, data);
    return true;
}

}  // namespace velquor::label
