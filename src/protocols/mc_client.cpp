/*
 * Reads and writes runs of PLC device points over one TCP channel, one request and one reply at a
 * time. The overloads taking a head-device text split it with parse_head and call those taking a
 * name and a number, which check the count, lay out the request with device_spec and hand it to
 * exchange. exchange frames and sends it, checks the reply and returns the data behind the end
 * code. Two times kept between calls decide how long it watches the line for stray replies.
 * connect must come first.
 */
#include "protocols/mc_client.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace velquor::protocols {
namespace {

// Binary device codes of the Q/L series command layout.
const std::vector<McDeviceInfo> DEVICES = {
    {"X", 0x9C, true, 16},   {"Y", 0x9D, true, 16},   {"M", 0x90, true, 10},   {"L", 0x92, true, 10},
    {"F", 0x93, true, 10},   {"V", 0x94, true, 10},   {"B", 0xA0, true, 16},   {"SM", 0x91, true, 10},
    {"SB", 0xA1, true, 16},  {"DX", 0xA2, true, 16},  {"DY", 0xA3, true, 16},  {"TS", 0xC1, true, 10},
    {"TC", 0xC0, true, 10},  {"STS", 0xC7, true, 10}, {"STC", 0xC6, true, 10}, {"CS", 0xC4, true, 10},
    {"CC", 0xC3, true, 10},  {"D", 0xA8, false, 10},  {"W", 0xB4, false, 16},  {"R", 0xAF, false, 10},
    {"ZR", 0xB0, false, 10}, {"Z", 0xCC, false, 10},  {"SD", 0xA9, false, 10}, {"SW", 0xB5, false, 16},
    {"TN", 0xC2, false, 10}, {"STN", 0xC8, false, 10}, {"CN", 0xC5, false, 10},
};

constexpr std::uint16_t CMD_BATCH_READ = 0x0401;
constexpr std::uint16_t CMD_BATCH_WRITE = 0x1401;
// The subcommand picks the unit of a transfer: whole words, or single bits packed two to a byte.
constexpr std::uint16_t SUB_WORD = 0x0000;
constexpr std::uint16_t SUB_BIT = 0x0001;
// Monitoring timer in units of 250 ms: the PLC gives up on a request after 4 s.
constexpr std::uint16_t MONITORING_TIMER = 16;
// The frame has three bytes for the number, so a larger one would lose its top byte.
constexpr std::uint32_t MAX_DEVICE_NUMBER = 0xFFFFFF;
// A 3E frame carries no request number: a reply is known as this request's only by coming
// alone. A copy sent right behind a reply comes within LINE_QUIET of it: the next request waits
// that long behind the last reply, dropping what comes. Once a device has sent something
// unasked, each reply must itself be followed by a quiet line of COPY_QUIET, for COPY_WATCH
// after the last such find.
constexpr auto LINE_QUIET = std::chrono::milliseconds(2);
constexpr auto COPY_QUIET = std::chrono::milliseconds(10);
constexpr auto COPY_WATCH = std::chrono::seconds(10);

// Low byte first, as the binary frame wants it: 960 (0x03C0) goes out as C0 03.
void mc_put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

const McDeviceInfo& require_device(std::string_view name) {
    // An unknown name ends here, before anything is sent.
    const McDeviceInfo* d = mc_device(name);
    if (!d) throw McError("MC protocol client has no device '" + std::string(name) + "'");
    return *d;
}

std::string hex4(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

}  // namespace

// Names must match exactly, letter case included. The pointer leads into the static table, so
// callers may keep it.
const McDeviceInfo* mc_device(std::string_view name) {
    for (const McDeviceInfo& d : DEVICES)
        if (d.name == name) return &d;
    return nullptr;
}

const std::vector<McDeviceInfo>& mc_devices() { return DEVICES; }

std::pair<const McDeviceInfo*, std::uint32_t> McClient::parse_head(std::string_view head_device) {
    // Longest device name first: "STS1" is STS, "SB1" is SB, "S..." alone is nothing.
    const McDeviceInfo* best = nullptr;
    for (const McDeviceInfo& d : DEVICES)
        if (head_device.substr(0, d.name.size()) == d.name && (!best || d.name.size() > best->name.size()))
            best = &d;
    if (!best) throw McError("Unknown MC device in '" + std::string(head_device) + "'");
    // For "X01F" the digits are "01F": 0, then 1, then 1 * 16 + 15 = 31. "D100" counts in base 10
    // and gives 100.
    const std::string_view digits = head_device.substr(best->name.size());
    // Eight digits fit 32 bits in either base (FFFFFFFF fills them exactly), so the loop below
    // cannot overflow. A number above the frame's 24 bits passes here and is refused by
    // device_spec.
    if (digits.empty() || digits.size() > 8) throw McError("Bad MC device number in '" + std::string(head_device) + "'");
    std::uint32_t number = 0;
    for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else v = 99;
        // 99 is above both bases, so a character that is no digit fails here together with a digit
        // too large for the base, such as the A in "D1A".
        if (v >= best->text_base) throw McError("Bad MC device number in '" + std::string(head_device) + "'");
        number = number * static_cast<std::uint32_t>(best->text_base) + static_cast<std::uint32_t>(v);
    }
    return {best, number};
}

McClient::McClient(std::string host, std::uint16_t port) : _host(std::move(host)), _port(port) {}

void McClient::connect(Duration timeout) {
    // Turns the channel's error into the client's own, so that callers need to know McError only.
    try {
        _channel.connect(_host, _port, timeout);
    } catch (const TransportError& e) {
        throw McConnectionError(e.what(), e.closed_by_peer());
    }
}

void McClient::close() noexcept { _channel.close(); }

std::vector<std::uint8_t> McClient::device_spec(const McDeviceInfo& device, std::uint32_t head, std::size_t count) {
    if (head > MAX_DEVICE_NUMBER) throw McError("MC device number out of range: " + std::to_string(head));
    std::vector<std::uint8_t> body;
    // D100 with 2 points becomes 64 00 00 A8 02 00. The callers have limited count already, so it
    // fits the 16 bits.
    body.push_back(static_cast<std::uint8_t>(head & 0xFF));
    body.push_back(static_cast<std::uint8_t>((head >> 8) & 0xFF));
    body.push_back(static_cast<std::uint8_t>((head >> 16) & 0xFF));
    body.push_back(device.code);
    mc_put16(body, static_cast<std::uint16_t>(count));
    return body;
}

std::vector<std::uint8_t> McClient::exchange(std::uint16_t command, std::uint16_t subcommand,
                                             const std::vector<std::uint8_t>& body) {
    if (!_channel.is_open()) throw McConnectionError("not connected");
    std::vector<std::uint8_t> frame = {0x50, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00};
    // The length counts what follows it: timer, command and subcommand (6 bytes) and the body. A
    // read has a body of 6, which makes 12; the longest request, a write of 7168 bits, has 6 +
    // 3584 and makes 3596.
    mc_put16(frame, static_cast<std::uint16_t>(6 + body.size()));
    mc_put16(frame, MONITORING_TIMER);
    mc_put16(frame, command);
    mc_put16(frame, subcommand);
    frame.insert(frame.end(), body.begin(), body.end());
    // A request sent into a link the PLC has closed could not be read: it is not sent.
    if (_channel.peer_closed()) {
        _channel.close();
        // The cause not_sent tells the caller that repeating the request, even a write, cannot
        // carry it out twice.
        throw McConnectionError("PLC closed the connection (no reply)", true, McConnectionError::Cause::not_sent);
    }
    // Nothing received before the request goes out can answer it.
    const auto behind_reply = std::max(Duration::zero(), _last_reply_at + LINE_QUIET - std::chrono::steady_clock::now());
    // behind_reply is what is left of LINE_QUIET: 0.5 ms after the last reply it is 1.5 ms, and
    // after a longer pause it is zero, so that only input already received is dropped. Dropping
    // anything starts the watch anew.
    if (_channel.discard_input(behind_reply) > 0) _copies_until = std::chrono::steady_clock::now() + COPY_WATCH;
    try {
        _channel.write_all(frame.data(), frame.size(), _timeout);
        std::array<std::uint8_t, 9> header{};
        _channel.read_exact(header.data(), header.size(), _timeout);
        // After a wrong header there is no telling where the next reply begins, so the channel is
        // closed instead of read further.
        if (header[0] != 0xD0 || header[1] != 0x00) {
            _channel.close();
            throw McConnectionError("MC protocol reply with a bad subheader", false, McConnectionError::Cause::garbled);
        }
        // The length is sent low byte first and counts the two bytes of the end code plus the
        // data: a read of two words gives 2 + 4 = 6. Below 2 there would be no end code to read.
        const std::size_t length = header[7] | (header[8] << 8);
        if (length < 2) {
            _channel.close();
            throw McConnectionError("MC protocol reply too short", false, McConnectionError::Cause::garbled);
        }
        std::vector<std::uint8_t> data(length);
        _channel.read_exact(data.data(), data.size(), _timeout);
        // A copy the device's stack holds behind this reply leaves now, within the quiet line
        // below, instead of with the next request, where it would pass for that one's reply.
        _channel.acknowledge_now();
        // Two replies to one request: one of them answers an earlier request, and which one
        // cannot be told, so neither is taken.
        const bool watching = std::chrono::steady_clock::now() < _copies_until;
        // Outside the watch this looks only at what is already there and costs no waiting; within
        // it, each exchange takes 10 ms longer.
        if (_channel.discard_input(watching ? Duration(COPY_QUIET) : Duration::zero()) > 0) {
            _copies_until = std::chrono::steady_clock::now() + COPY_WATCH;
            _channel.close();
            throw McConnectionError("two MC protocol replies to one request: neither is taken", false,
                                    McConnectionError::Cause::garbled);
        }
        _last_reply_at = std::chrono::steady_clock::now();
        const std::uint16_t end_code = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
        // The reply has been read to its end by now, so the channel stays open and the next
        // request can follow.
        if (end_code != 0) throw McEndCodeError(end_code, "PLC returned MC end code 0x" + hex4(end_code));
        data.erase(data.begin(), data.begin() + 2);
        return data;
    } catch (const TransportError& e) {
        // The request may have reached the PLC before the link closed, so the cause is not
        // not_sent as in the check further up.
        if (e.closed_by_peer()) throw McConnectionError("PLC closed the connection (no reply)", true);
        throw McConnectionError(e.what(), false,
                                e.timed_out() ? McConnectionError::Cause::timed_out : McConnectionError::Cause::link);
    }
}

std::vector<std::uint16_t> McClient::batch_read_words(std::string_view device, std::uint32_t head, std::size_t count) {
    const McDeviceInfo& d = require_device(device);
    if (count == 0 || count > MAX_WORD_POINTS) throw McError("MC word read of " + std::to_string(count) + " points");
    const auto data = exchange(CMD_BATCH_READ, SUB_WORD, device_spec(d, head, count));
    // Two bytes a point: 3 points must bring 6 bytes. The loop below relies on this for its
    // indexes.
    if (data.size() != count * 2) {
        _channel.close();
        throw McConnectionError("MC protocol reply of the wrong size", false, McConnectionError::Cause::garbled);
    }
    std::vector<std::uint16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return out;
}

std::vector<std::uint8_t> McClient::batch_read_bits(std::string_view device, std::uint32_t head, std::size_t count) {
    const McDeviceInfo& d = require_device(device);
    if (count == 0 || count > MAX_BIT_POINTS) throw McError("MC bit read of " + std::to_string(count) + " points");
    const auto data = exchange(CMD_BATCH_READ, SUB_BIT, device_spec(d, head, count));
    // An odd count leaves the last low nibble unused: 3 points take (3 + 1) / 2 = 2 bytes.
    if (data.size() != (count + 1) / 2) {
        _channel.close();
        throw McConnectionError("MC protocol reply of the wrong size", false, McConnectionError::Cause::garbled);
    }
    // Two points a byte, the first in the high nibble.
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = data[i / 2];
        out[i] = (i % 2 == 0 ? (b >> 4) : (b & 0x0F)) ? 1 : 0;
    }
    return out;
}

void McClient::batch_write_words(std::string_view device, std::uint32_t head, const std::vector<std::uint16_t>& values) {
    const McDeviceInfo& d = require_device(device);
    if (values.empty() || values.size() > MAX_WORD_POINTS)
        throw McError("MC word write of " + std::to_string(values.size()) + " points");
    auto body = device_spec(d, head, values.size());
    for (std::uint16_t v : values) mc_put16(body, v);
    // The returned data is not needed: a write the PLC refuses has already thrown McEndCodeError.
    exchange(CMD_BATCH_WRITE, SUB_WORD, body);
}

void McClient::batch_write_bits(std::string_view device, std::uint32_t head, const std::vector<std::uint8_t>& values) {
    const McDeviceInfo& d = require_device(device);
    if (values.empty() || values.size() > MAX_BIT_POINTS)
        throw McError("MC bit write of " + std::to_string(values.size()) + " points");
    auto body = device_spec(d, head, values.size());
    // The values 1, 0, 1 become 0x10, 0x10: the low nibble of the last byte stays 0 when there is
    // no fourth point. A nonzero value of whatever size counts as 1.
    for (std::size_t i = 0; i < values.size(); i += 2) {
        std::uint8_t b = static_cast<std::uint8_t>((values[i] ? 1 : 0) << 4);
        if (i + 1 < values.size() && values[i + 1]) b |= 1;
        body.push_back(b);
    }
    exchange(CMD_BATCH_WRITE, SUB_BIT, body);
}

std::vector<std::uint16_t> McClient::batch_read_words(std::string_view head_device, std::size_t count) {
    // The name passed on comes from the table itself, so require_device finds the same entry
    // again.
    const auto [d, n] = parse_head(head_device);
    return batch_read_words(d->name, n, count);
}

std::vector<std::uint8_t> McClient::batch_read_bits(std::string_view head_device, std::size_t count) {
    const auto [d, n] = parse_head(head_device);
    return batch_read_bits(d->name, n, count);
}

void McClient::batch_write_words(std::string_view head_device, const std::vector<std::uint16_t>& values) {
    const auto [d, n] = parse_head(head_device);
    batch_write_words(d->name, n, values);
}

void McClient::batch_write_bits(std::string_view head_device, const std::vector<std::uint8_t>& values) {
    const auto [d, n] = parse_head(head_device);
    batch_write_bits(d->name, n, values);
}

}  // namespace velquor::protocols
