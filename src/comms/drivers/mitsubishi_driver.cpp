#include "comms/drivers/mitsubishi_driver.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/tag_value.h"
#include "protocols/mc_client.h"

namespace velquor {

namespace {

using protocols::McClient;
using protocols::McConnectionError;
using protocols::McEndCodeError;
using protocols::McError;

// An FX5's SLMP port serves one client: it accepts a second one and closes it at once. Say so
// instead of the bare "closed" of the client.
template <typename F> auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const McConnectionError& e) {
        if (e.closed_by_peer()) throw McConnectionError(MitsubishiDriver::CLOSED_BY_PLC, true, e.cause());
        throw;
    }
}

std::vector<int> to_signed(const std::vector<std::uint16_t>& words) {
    std::vector<int> out;
    out.reserve(words.size());
    for (std::uint16_t w : words) out.push_back(mc_signed16(w));
    return out;
}

std::vector<std::uint16_t> to_unsigned(const std::vector<int>& words) {
    std::vector<std::uint16_t> out;
    out.reserve(words.size());
    for (int w : words) out.push_back(static_cast<std::uint16_t>(w & 0xFFFF));
    return out;
}

std::vector<std::uint8_t> byte_image(const std::vector<int>& words) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * 2);
    for (int w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((w >> 8) & 0xFF));
    }
    return bytes;
}

std::vector<int> words_of(const std::uint8_t* bytes, std::size_t n) {
    std::vector<int> out;
    for (std::size_t i = 0; i + 1 < n; i += 2) out.push_back(mc_signed16(bytes[i] | (bytes[i + 1] << 8)));
    return out;
}

template <typename T> T little_endian(const std::vector<std::uint8_t>& bytes) {
    T v{};
    std::memcpy(&v, bytes.data(), sizeof v);  // the host is little-endian (x86-64, ARM Linux)
    return v;
}
static_assert(std::endian::native == std::endian::little);

double float_of(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        if (auto v = float_from_text(value.get<std::string>())) return *v;
    }
    throw std::invalid_argument("could not convert " + value_to_text(value) + " to a number");
}

std::int64_t int_of(const Json& value) {
    if (auto v = value_to_int(value)) return *v;
    throw std::invalid_argument("could not convert " + value_to_text(value) + " to an integer");
}

bool same_value(const Json& a, const Json& b) { return a.type() == b.type() && a == b; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Codecs

int mc_signed16(std::int64_t w) {
    const int v = static_cast<int>(w & 0xFFFF);
    return (v & 0x8000) ? v - 0x10000 : v;
}

Json mc_decode_words(const std::vector<int>& words, std::string_view word_type) {
    const auto need = static_cast<std::size_t>(word_type_size(word_type));
    if (word_type == "DINT" || word_type == "REAL" || word_type == "LREAL") {
        if (words.size() != need)
            throw std::invalid_argument(std::string(word_type) + " needs " + std::to_string(need) + " words, got " +
                                        std::to_string(words.size()));
        const auto bytes = byte_image(words);
        if (word_type == "DINT") return static_cast<std::int64_t>(little_endian<std::int32_t>(bytes));
        if (word_type == "REAL") return static_cast<double>(little_endian<float>(bytes));
        return little_endian<double>(bytes);
    }
    if (words.empty()) throw std::invalid_argument("no word to decode");
    return static_cast<std::int64_t>(words[0]);
}

std::string mc_decode_string(const std::vector<int>& words) {
    std::string out;
    for (std::uint8_t b : byte_image(words)) {
        if (b == 0) break;
        if (b < 0x80) out.push_back(static_cast<char>(b));
        else out += "\xEF\xBF\xBD";
    }
    return out;
}

std::vector<int> mc_encode_string(const Json& value, int n_words) {
    const std::string text = value.is_string() ? value.get<std::string>() : value_to_text(value);
    std::vector<std::uint8_t> bytes;
    // One "?" per character outside ASCII: UTF-8 continuation bytes add nothing.
    for (unsigned char c : text) {
        if (c < 0x80) bytes.push_back(c);
        else if ((c & 0xC0) != 0x80) bytes.push_back('?');
    }
    const std::size_t room = n_words > 0 ? static_cast<std::size_t>(2 * n_words - 1) : 0;
    if (bytes.size() > room) bytes.resize(room);
    bytes.resize(static_cast<std::size_t>(std::max(n_words, 0)) * 2, 0);
    return words_of(bytes.data(), bytes.size());
}

std::vector<int> mc_encode_words(const Json& value, std::string_view word_type) {
    std::vector<std::uint8_t> bytes;
    auto put = [&bytes](const auto& v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes.assign(p, p + sizeof v);
    };
    if (word_type == "DINT") {
        const std::int64_t v = int_of(value);
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            throw std::invalid_argument("value " + std::to_string(v) + " is outside the DINT range");
        put(static_cast<std::int32_t>(v));
    } else if (word_type == "REAL") {
        const double d = float_of(value);
        const float f = static_cast<float>(d);
        if (std::isinf(f) && std::isfinite(d)) throw std::invalid_argument("float too large to pack as REAL");
        put(f);
    } else if (word_type == "LREAL") {
        put(float_of(value));
    } else {
        return {mc_signed16(int_of(value))};
    }
    return words_of(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Driver

MitsubishiDriver::MitsubishiDriver() : _poll("comms.MitsubishiDriver") {}

MitsubishiDriver::~MitsubishiDriver() {
    _polling.store(false);
    _poll.request_stop();
    _poll.stop_and_wait(std::chrono::milliseconds(10000));
}

std::shared_ptr<McClient> MitsubishiDriver::_client() const {
    std::lock_guard lock(_plc_mutex);
    return _plc;
}

bool MitsubishiDriver::connect(const Json& settings) {
    return _connect_anew([&] { return _open_link(settings); });
}

bool MitsubishiDriver::_open_link(const Json& settings) {
    std::string series = setting_text(settings, "series", "iQ-F / FX5 (3E)");
    for (const auto& [old_name, name] : LEGACY_SERIES)
        if (series == old_name) series = std::string(name);
    const auto it = std::find_if(SERIES.begin(), SERIES.end(), [&](const Series& s) { return s.name == series; });
    if (it == SERIES.end()) {
        std::string names;
        for (const Series& s : SERIES) names += (names.empty() ? "" : ", ") + std::string(s.name);
        _set_last_error("connect: PLC series '" + series + "' is not supported -- pick one of " + names);
        return false;
    }
    try {
        const std::string host = setting_text(settings, "host", "192.168.1.1");
        const std::uint16_t port = setting_port(settings, "port", 5007);
        _xy_octal.store(it->xy_octal);
        {
            // Parsed addresses depend on the X/Y numbering; a new connection batches everything again.
            std::lock_guard lock(_state_mutex);
            _addr_cache.clear();
            _unbatchable.clear();
        }
        _failures.forget_all();
        _silence.clear();
        // Connected anew after its owner's disconnect cut the last link; a driver interrupted
        // stays cut (it is not used again).
        if (!io_interrupted()) _cut->clear();
        auto plc = std::make_shared<McClient>(host, port);
        plc->set_abort_signal(_cut);
        const auto timeout = _timeout();
        plc->set_timeout(timeout);
        {
            std::lock_guard lock(_plc_mutex);
            _plc.reset();
        }
        plc->connect(timeout);
        std::lock_guard lock(_plc_mutex);
        _plc = std::move(plc);
        return true;
    } catch (const std::exception& e) {
        print_console_line(std::string("[Mitsubishi] connect error: ") + e.what());
        _set_last_error(std::string("connect: ") + e.what());
        std::lock_guard lock(_plc_mutex);
        _plc.reset();
        return false;
    }
}

void MitsubishiDriver::disconnect() {
    _closing_by_owner();
    // A request waiting for its answer (stop_polling waits for the poll's, and _io_lock is held
    // for it) ends now, not at its time-out.
    _cut->abort();
    stop_polling();
    std::lock_guard io(_io_lock);
    std::shared_ptr<McClient> plc;
    {
        std::lock_guard lock(_plc_mutex);
        plc = std::move(_plc);
        _plc.reset();
    }
    if (plc) plc->close();
}

MelsecAddress MitsubishiDriver::_parse(const std::string& tag) {
    {
        std::lock_guard lock(_state_mutex);
        const auto it = _addr_cache.find(tag);
        if (it != _addr_cache.end()) return it->second;
    }
    MelsecAddress a = parse_address(tag, _xy_octal.load());
    std::lock_guard lock(_state_mutex);
    _addr_cache.emplace(tag, a);
    return a;
}

std::string MitsubishiDriver::_client_head(std::string_view device, std::int64_t number) {
    const protocols::McDeviceInfo* info = protocols::mc_device(device);
    if (!info) throw McError("MC protocol client has no device '" + std::string(device) + "'");
    return format_for_mc_client(device, number, info->text_base);
}

Json MitsubishiDriver::_decode(const MelsecAddress& a, const std::vector<int>& words) {
    if (a.bit) {
        if (words.empty()) throw std::invalid_argument("no word to decode");
        return ((words[0] & 0xFFFF) >> *a.bit & 1) != 0;
    }
    if (a.word_type == "STRING") return mc_decode_string(words);
    return mc_decode_words(words, a.word_type);
}

Json MitsubishiDriver::_read_device_locked(McClient& plc, const std::string& tag) {
    const MelsecAddress a = _parse(tag);
    const std::string head = _client_head(a.device, a.number);
    if (a.is_bit) {
        const auto bits = guarded([&] { return plc.batch_read_bits(head, 1); });
        return bits.at(0) != 0;
    }
    const auto words = guarded([&] { return plc.batch_read_words(head, static_cast<std::size_t>(a.words())); });
    return _decode(a, to_signed(words));
}

McClient::Duration MitsubishiDriver::_timeout() const {
    return std::chrono::duration_cast<McClient::Duration>(std::chrono::duration<double>(request_timeout_s()));
}

std::shared_ptr<McClient> MitsubishiDriver::_ready_client_locked(bool poll) {
    const auto plc = _client();
    if (!plc) return plc;
    McClient::Duration wait = _timeout();
    if (poll)
        wait = std::min(wait, std::chrono::duration_cast<McClient::Duration>(std::chrono::duration<double>(
                                  _request_wait_s(request_timeout_s()))));
    plc->set_timeout(wait);
    // A request that went wrong closed the connection: it is opened again for the next one.
    if (!plc->is_connected()) guarded([&] { plc->connect(wait); });
    return plc;
}

std::optional<Json> MitsubishiDriver::_read_device(const std::string& tag, bool poll) {
    std::lock_guard io(_io_lock);
    if (poll && polls_ended()) return std::nullopt;
    const auto plc = _ready_client_locked(poll);
    if (!plc) return std::nullopt;
    return _read_device_locked(*plc, tag);
}

bool MitsubishiDriver::_link_failed(const std::exception& e) {
    const auto* c = dynamic_cast<const McConnectionError*>(&e);
    if (!c || c->timed_out() || c->garbled()) return false;
    _transport_closed(e.what());
    return true;
}

std::optional<Json> MitsubishiDriver::read_tag(const std::string& tag) {
    if (!_client()) return std::nullopt;
    try {
        auto value = _read_device(tag);
        if (value) _failures.forget(tag);
        return value;
    } catch (const std::exception& e) {
        _link_failed(e);
        // Once per address and reason: an initial read against a dead PLC is one line, not one per tag.
        if (_failures.should_report_shared(tag, e.what())) {
            print_console_line("[Mitsubishi] read_tag " + tag + ": " + e.what());
            _set_last_error("read " + tag + ": " + e.what());
        }
        return std::nullopt;
    }
}

void MitsubishiDriver::_write_device(McClient& plc, const std::string& tag, const Json& value) {
    const MelsecAddress a = _parse(tag);
    const std::string head = _client_head(a.device, a.number);
    if (a.is_bit) {
        guarded([&] { plc.batch_write_bits(head, {static_cast<std::uint8_t>(is_truthy(value) ? 1 : 0)}); });
    } else if (a.bit) {
        // Read-modify-write of the one word, under one hold of _io_lock.
        const auto words = guarded([&] { return plc.batch_read_words(head, 1); });
        std::uint16_t w = words.at(0);
        const auto mask = static_cast<std::uint16_t>(1u << *a.bit);
        w = is_truthy(value) ? static_cast<std::uint16_t>(w | mask) : static_cast<std::uint16_t>(w & ~mask);
        guarded([&] { plc.batch_write_words(head, {w}); });
    } else if (a.word_type == "STRING") {
        const auto words = to_unsigned(mc_encode_string(value, a.words()));
        guarded([&] { plc.batch_write_words(head, words); });
    } else {
        const auto words = to_unsigned(mc_encode_words(value, a.word_type));
        guarded([&] { plc.batch_write_words(head, words); });
    }
}

BaseDriver::ArrayLayout MitsubishiDriver::array_layout(const std::string& address, std::string_view data_type,
                                                     std::int64_t size) const {
    const bool octal = _xy_octal.load();
    try {
        MelsecAddress a = parse_address(address, octal);
        // An address without a type of its own holds elements of the tag's type: a DINT array at
        // D100 is D100:DINT, D102:DINT, ...
        const std::string type = upper_ascii(std::string(data_type));
        if (!a.is_bit && !a.bit && address.find(':') == std::string::npos) {
            if (type == "DINT" || type == "REAL" || type == "LREAL") a.word_type = type;
            else if (type == "STRING") {
                a.word_type = "STRING";
                a.length = DEFAULT_STRING_LENGTH;
            }
        }
        ArrayLayout layout;
        layout.kind = ArrayLayout::Kind::Elements;
        for (std::int64_t i = 0; i < size; ++i) {
            const MelsecAddress element = offset_address(a, i);
            (void)_client_head(element.device, element.number);
            layout.elements.push_back(format_address(element, octal));
        }
        return layout;
    } catch (const std::exception& e) {
        return refused_array_layout(e.what());
    }
}

bool MitsubishiDriver::holds_whole_word(const std::string& address) const {
    try {
        const MelsecAddress a = parse_address(address, _xy_octal.load());
        return !a.is_bit && !a.bit && (a.word_type == "INT" || a.word_type == "DINT");
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> MitsubishiDriver::write_refusal(const std::string& tag, const Json& value) const {
    try {
        const MelsecAddress a = parse_address(tag, _xy_octal.load());
        (void)_client_head(a.device, a.number);
        if (a.is_bit || a.bit) return std::nullopt;
        if (a.word_type == "STRING") {
            // What mc_encode_string keeps: one byte a character, the last byte of the words a zero.
            std::size_t chars = 0;
            const std::string text = value.is_string() ? value.get<std::string>() : value_to_text(value);
            for (unsigned char c : text)
                if ((c & 0xC0) != 0x80) ++chars;
            const std::size_t room = static_cast<std::size_t>(2 * a.words() - 1);
            if (chars > room)
                return "a text of " + std::to_string(chars) + " characters is longer than the " + std::to_string(room) +
                       " that " + tag + " holds";
            return std::nullopt;
        }
        if (a.word_type == "INT" || a.word_type == "DINT")
            if (auto fraction = fraction_refusal(a.word_type == "INT" ? "a word" : "a DINT", value)) return fraction;
        if (a.word_type == "INT") {
            // mc_encode_words keeps the low 16 bits: a wider number would arrive as another one.
            const std::int64_t v = int_of(value);
            if (v < -32768 || v > 65535)
                return "value " + std::to_string(v) + " does not fit a word (-32768..65535)";
            return std::nullopt;
        }
        (void)mc_encode_words(value, a.word_type);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void MitsubishiDriver::write_tag(const std::string& tag, const Json& value) {
    // No client: nothing goes out, which the caller must hear.
    if (!_client()) {
        _write_failed(write_refused_link_down(tag));
        return;
    }
    {
        // The next pass delivers the PLC's value even when it equals the one delivered before.
        std::lock_guard lock(_state_mutex);
        _last_values.erase(tag);
    }
    // Held until what came of the write is counted: the request queued behind it is judged by it.
    std::unique_lock io(_io_lock);
    // With the link held: a write that waited behind a poll read must not go ahead of the run's
    // last writes.
    if (_hold_write()) return;
    bool sent = false;
    try {
        // A write to a PLC in doubt waits no longer than a poll request would: writes queued
        // behind a hung PLC must not keep it shown up past the poll loop's bound.
        const auto plc = _ready_client_locked(true);
        if (!plc) return;
        if (!_write_going()) {
            _write_given_up(tag);
            return;
        }
        sent = true;
        _write_device(*plc, tag, value);
        _note_request(true);
    } catch (const std::exception& e) {
        _write_threw(e, io, tag, "", sent);
    }
}

void MitsubishiDriver::_write_threw(const std::exception& e, std::unique_lock<std::recursive_mutex>& io, const std::string& tag,
                                    const std::string& where, bool sent) {
    _link_failed(e);
    const auto* c = dynamic_cast<const McConnectionError*>(&e);
    const bool timed_out = c && c->timed_out();
    if (timed_out) _note_request(false);
    io.unlock();
    print_console_line("[Mitsubishi] write " + tag + where + ": " + e.what());
    // Sent, and no answer came: the PLC may have carried it out.
    if (sent && timed_out) _write_unconfirmed(tag, request_timeout_s());
    // Sent, and answered in a way that cannot be told from a copy of an earlier reply (two
    // replies, a reply that does not fit): the PLC may as well have carried it out.
    else if (sent && c && c->garbled()) _write_failed("write " + tag + ": " + e.what() + ": " + std::string(WRITE_NOT_CONFIRMED));
    // The link would not open again, or the PLC had closed it: nothing went out.
    else if (c && (!sent || c->not_sent())) _write_failed(write_refused_link_down(tag));
    // Sent, and the PLC closed or reset the link before its answer: it may have carried it out.
    else if (sent && c) _write_unconfirmed_link_ended(tag, e.what());
    else _write_failed("write " + tag + where + ": " + e.what());
}

void MitsubishiDriver::_write_elements(const std::vector<std::string>& addresses, const std::vector<Json>& values) {
    if (addresses.empty()) return;
    if (!_client()) {
        _write_failed(write_refused_link_down(addresses.front()));
        return;
    }
    const std::string& tag = addresses.front();
    // What the run is: one device, its points one after another (a word type's words apart), and
    // its values as the device takes them. A value that does not fit sends nothing at all.
    MelsecAddress head;
    std::vector<std::uint16_t> words;
    std::vector<std::uint8_t> bits;
    bool one_run = true;
    try {
        head = _parse(tag);
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const MelsecAddress a = i == 0 ? head : _parse(addresses[i]);
            const std::int64_t step = a.is_bit ? 1 : a.words();
            if (a.device != head.device || a.is_bit != head.is_bit || a.bit || a.word_type != head.word_type ||
                a.length != head.length || a.number != head.number + static_cast<std::int64_t>(i) * step)
                one_run = false;
            if (a.is_bit) {
                bits.push_back(is_truthy(values[i]) ? 1 : 0);
            } else if (!a.bit) {
                const auto w = to_unsigned(a.word_type == "STRING" ? mc_encode_string(values[i], a.words())
                                                                   : mc_encode_words(values[i], a.word_type));
                words.insert(words.end(), w.begin(), w.end());
            }
        }
        (void)_client_head(head.device, head.number);
    } catch (const std::exception& e) {
        _write_failed("write " + tag + ": " + e.what());
        return;
    }
    {
        std::lock_guard lock(_state_mutex);
        for (const std::string& a : addresses) _last_values.erase(a);
    }
    // The link is held for the whole run: no poll read falls between its points.
    std::unique_lock io(_io_lock);
    if (_hold_write()) return;
    if (!one_run) {
        // Bits of words (each a read-modify-write of its word), or points apart.
        for (std::size_t i = 0; i < addresses.size(); ++i) write_tag(addresses[i], values[i]);
        return;
    }
    bool sent = false;
    try {
        const auto plc = _ready_client_locked(true);
        if (!plc) return;
        if (!_write_going()) {
            _write_given_up(tag);
            return;
        }
        sent = true;
        // A run longer than one request takes goes in several, the link held throughout.
        const std::size_t most = head.is_bit ? McClient::MAX_BIT_POINTS : McClient::MAX_WORD_POINTS;
        const std::size_t points = head.is_bit ? bits.size() : words.size();
        for (std::size_t from = 0; from < points; from += most) {
            const std::size_t n = std::min(most, points - from);
            const std::string at = _client_head(head.device, head.number + static_cast<std::int64_t>(from));
            if (head.is_bit) {
                const std::vector<std::uint8_t> part(bits.begin() + static_cast<long>(from), bits.begin() + static_cast<long>(from + n));
                guarded([&] { plc->batch_write_bits(at, part); });
            } else {
                const std::vector<std::uint16_t> part(words.begin() + static_cast<long>(from), words.begin() + static_cast<long>(from + n));
                guarded([&] { plc->batch_write_words(at, part); });
            }
        }
        _note_request(true);
    } catch (const std::exception& e) {
        _write_threw(e, io, tag, " to " + addresses.back(), sent);
    }
}

// ---------------------------------------------------------------------------------------------
// Read plan

MitsubishiDriver::ReadPlan MitsubishiDriver::_build_read_plan(const std::vector<std::string>& tags) {
    struct Item {
        std::int64_t number;
        std::int64_t end;
        const std::string* tag;
        const MelsecAddress* address;
    };
    struct Group {
        const std::string* device;
        bool is_bit;
        std::vector<Item> items;
    };
    ReadPlan plan;
    std::unordered_set<std::string_view> seen;
    seen.reserve(tags.size());
    std::vector<const std::string*> distinct;
    distinct.reserve(tags.size());
    for (const std::string& tag : tags)
        if (seen.insert(tag).second) distinct.push_back(&tag);

    // One look at the cache for the whole list; the misses are parsed outside the lock.
    std::vector<std::optional<MelsecAddress>> parsed(distinct.size());
    std::vector<char> single(distinct.size(), 0);
    std::vector<std::size_t> misses;
    {
        std::lock_guard lock(_state_mutex);
        for (std::size_t i = 0; i < distinct.size(); ++i) {
            if (_unbatchable.count(*distinct[i])) {
                single[i] = 1;
                continue;
            }
            const auto it = _addr_cache.find(*distinct[i]);
            if (it != _addr_cache.end()) parsed[i] = it->second;
            else misses.push_back(i);
        }
    }
    std::vector<const std::string*> no_device;
    if (!misses.empty()) {
        const bool octal = _xy_octal.load();
        std::vector<std::size_t> found;
        for (std::size_t i : misses) {
            try {
                parsed[i] = parse_address(*distinct[i], octal);
                found.push_back(i);
            } catch (const MelsecAddressError&) {
            }
        }
        std::lock_guard lock(_state_mutex);
        for (std::size_t i : found) _addr_cache.emplace(*distinct[i], *parsed[i]);
    }

    std::vector<Group> groups;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        if (single[i]) {
            plan.singles.push_back(*distinct[i]);
            continue;
        }
        if (!parsed[i]) {
            no_device.push_back(distinct[i]);
            continue;
        }
        const MelsecAddress& a = *parsed[i];
        // Few devices per project: a linear look-up beats hashing the key.
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& x) { return x.is_bit == a.is_bit && *x.device == a.device; });
        if (g == groups.end()) g = groups.insert(groups.end(), Group{&a.device, a.is_bit, {}});
        g->items.push_back(Item{a.number, a.number + (a.is_bit ? 1 : a.words()), distinct[i], &a});
    }

    for (Group& g : groups) {
        const std::int64_t limit = g.is_bit ? MAX_BLOCK_BITS : MAX_BLOCK_WORDS;
        const std::int64_t gap = g.is_bit ? MAX_GAP_BITS : MAX_GAP_WORDS;
        std::stable_sort(g.items.begin(), g.items.end(), [](const Item& x, const Item& y) {
            return x.number != y.number ? x.number < y.number : x.end < y.end;
        });
        ReadBlock* current = nullptr;
        std::int64_t block_end = 0;
        for (const Item& item : g.items) {
            if (current && item.number - block_end <= gap && std::max(item.end, block_end) - current->start <= limit) {
                block_end = std::max(item.end, block_end);
                current->size = block_end - current->start;
                current->members.emplace_back(*item.tag, *item.address);
                continue;
            }
            plan.blocks.push_back(ReadBlock{*g.device, g.is_bit, item.number, item.end - item.number, {}});
            current = &plan.blocks.back();
            block_end = item.end;
            current->members.emplace_back(*item.tag, *item.address);
        }
    }

    if (!no_device.empty()) {
        std::string text = std::to_string(no_device.size()) +
                           " tag(s) have no Mitsubishi device address (D100, M0, ...) and are not read from the PLC: ";
        for (std::size_t i = 0; i < no_device.size() && i < 5; ++i) text += (i ? ", " : "") + *no_device[i];
        if (no_device.size() > 5) text += " ... (+" + std::to_string(no_device.size() - 5) + " more)";
        text += " -- assign a device in the tag's PLC Address, or mark the tag Internal";
        _poll_failure("plan", text, text);
    } else {
        _failures.forget("plan");
    }
    return plan;
}

void MitsubishiDriver::_poll_failure(const std::string& key, const std::string& text, const std::string& description) {
    if (_failures.should_report_shared(key, description)) _set_last_error(text);
}

std::vector<std::pair<std::string, Json>> MitsubishiDriver::_read_plan(const ReadPlan& plan, PassOutcome* outcome,
                                                                       const std::function<bool()>& stopping) {
    std::vector<std::pair<std::string, Json>> values;
    std::vector<std::string> fallback;
    // Only the poll loop holds silent parts back; the initial read asks everything once.
    const bool polling = outcome != nullptr;
    const auto answered = [&](const std::string& key) {
        // The initial read's answers count as the poll's do: a PLC that answered it is not taken
        // for one that never answered when a later request of it goes unanswered.
        if (!polling) return _note_request(true);
        outcome->answered = true;
        _silence.answered(key);
    };
    const auto block_key = [](const ReadBlock& b) {
        return b.device + (b.is_bit ? "/b" : "/w") + std::to_string(b.start) + "+" + std::to_string(b.size);
    };
    const std::vector<ReadBlock> blocks = polling ? _silence.schedule(plan.blocks, block_key) : plan.blocks;
    for (const ReadBlock& block : blocks) {
        if (stopping && stopping()) return values;
        const std::string key = block_key(block);
        std::vector<std::uint8_t> bits;
        std::vector<int> words;
        {
            std::lock_guard io(_io_lock);
            // Judged once the link is the poll's: a read that waited behind one of the run's last
            // writes must not go between them.
            if (polling && polls_ended()) return values;
            try {
                const auto plc = _ready_client_locked(polling);
                if (!plc) return values;
                const std::string head = _client_head(block.device, block.start);
                const auto count = static_cast<std::size_t>(block.size);
                if (block.is_bit) bits = guarded([&] { return plc->batch_read_bits(head, count); });
                else words = to_signed(guarded([&] { return plc->batch_read_words(head, count); }));
            } catch (const McConnectionError& e) {
                const std::string& first = block.members.front().first;
                _poll_failure("pass", "poll cycle (" + first + " ...): " + e.what(), e.what());
                if (e.garbled()) {
                    answered(key);
                    continue;
                }
                // The one-shot read before polling timed out: a PLC that never answered is shown
                // down now, not once the poll's first request has gone unanswered too.
                if (e.timed_out() && !polling) _note_request(false);
                if (!e.timed_out() || !polling) {
                    // The link is gone: one failure for the pass instead of one time-out per request.
                    if (!e.timed_out()) _transport_closed(e.what());
                    return values;
                }
                // A block that always answered, in a pass with no answer yet, is asked whole once
                // more: the PLC may be gone. Otherwise its members are asked one by one from the
                // next pass on, to find the silent one.
                if (block.members.size() > 1 && !(_silence.known_good(key) && !_silence.cycle_answered())) {
                    std::lock_guard lock(_state_mutex);
                    for (const auto& [tag, a] : block.members) _unbatchable.insert(tag);
                    _plan_dirty = true;
                }
                if (_silence.unanswered(key)) return values;
                continue;
            } catch (const McError& e) {
                if (dynamic_cast<const McEndCodeError*>(&e)) answered(key);
                // Refused by the PLC (an end code) or by the client before sending: read the
                // members one by one so one bad address does not blank its neighbours.
                if (block.members.size() > 1) {
                    std::lock_guard lock(_state_mutex);
                    for (const auto& [tag, a] : block.members) {
                        _unbatchable.insert(tag);
                        fallback.push_back(tag);
                    }
                    _plan_dirty = true;
                } else {
                    const std::string& tag = block.members.front().first;
                    // The PLC answered without a value: the last one must not be shown as current.
                    if (dynamic_cast<const McEndCodeError*>(&e)) {
                        _error_reply("poll cycle (" + tag + "): " + e.what());
                        values.emplace_back(tag, Json());
                    } else {
                        _poll_failure(tag, "poll cycle (" + tag + "): " + e.what(), e.what());
                    }
                }
                continue;
            } catch (const std::exception& e) {
                const std::string& first = block.members.front().first;
                _poll_failure("pass", "poll cycle (" + first + " ...): " + e.what(), e.what());
                return values;
            }
        }
        answered(key);
        _failures.forget("pass");
        for (const auto& [tag, a] : block.members) {
            const auto offset = static_cast<std::size_t>(a.number - block.start);
            if (block.is_bit) {
                values.emplace_back(tag, offset < bits.size() && bits[offset] != 0);
                _failures.forget(tag);
                continue;
            }
            try {
                const auto n = static_cast<std::size_t>(a.words());
                if (offset + n > words.size()) throw std::invalid_argument("reply too short");
                values.emplace_back(tag, _decode(a, std::vector<int>(words.begin() + static_cast<std::ptrdiff_t>(offset),
                                                                     words.begin() + static_cast<std::ptrdiff_t>(offset + n))));
                _failures.forget(tag);
            } catch (const std::exception& e) {
                _poll_failure(tag, "poll cycle (" + tag + "): " + e.what(), e.what());
            }
        }
    }
    // False when the pass must end here.
    auto single = [&](const std::string& tag) {
        if (stopping && stopping()) return false;
        try {
            if (auto v = _read_device(tag, polling)) {
                values.emplace_back(tag, std::move(*v));
                _failures.forget(tag);
            }
            answered(tag);
        } catch (const std::exception& e) {
            if (dynamic_cast<const McEndCodeError*>(&e)) _error_reply("poll cycle (" + tag + "): " + e.what());
            else _poll_failure(tag, "poll cycle (" + tag + "): " + e.what(), e.what());
            const auto* c = dynamic_cast<const McConnectionError*>(&e);
            if (!c) {
                if (dynamic_cast<const McEndCodeError*>(&e)) {
                    answered(tag);
                    values.emplace_back(tag, Json());  // an answer without a value
                }
                return true;
            }
            if (c->garbled()) {
                answered(tag);
                return true;
            }
            if (!c->timed_out()) {
                _transport_closed();
                return false;
            }
            if (!polling) _note_request(false);
            return polling && !_silence.unanswered(tag);
        }
        return true;
    };
    const std::vector<std::string> singles =
        polling ? _silence.schedule(plan.singles, [](const std::string& t) { return t; }) : plan.singles;
    for (const auto& tag : singles)
        if (!single(tag)) return values;
    for (const auto& tag : fallback)
        if (!single(tag)) return values;
    return values;
}

Json MitsubishiDriver::read_tags(const std::vector<std::string>& tags) {
    Json out = Json::object();
    if (!_client()) return out;
    for (auto& [tag, value] : _read_plan(_build_read_plan(tags)))
        if (!value.is_null()) out[tag] = std::move(value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Polling

void MitsubishiDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    stop_polling();
    _polling.store(true);
    const double interval = interval_ms / 1000.0;
    _poll_interval_s.store(interval);
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void MitsubishiDriver::stop_polling() {
    _polling.store(false);
    // The poll loop checks between requests; the one in flight ends within its time-out.
    _poll.stop_and_wait(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(request_timeout_s() + 0.05)));
    _poll.release();
}

void MitsubishiDriver::_poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval) {
    {
        std::lock_guard lock(_state_mutex);
        _last_values.clear();
    }
    std::optional<ReadPlan> plan;
    while (_polling.load() && !stop.stop_requested() && _client()) {
        const double started = _monotonic_now();
        bool rebuild = false;
        {
            std::lock_guard lock(_state_mutex);
            rebuild = !plan || _plan_dirty;
            if (rebuild) _plan_dirty = false;
        }
        if (rebuild) plan = _build_read_plan(tags);
        _silence.begin_cycle();
        PassOutcome outcome;
        const auto values = _read_plan(*plan, &outcome, [&] { return !_polling.load() || stop.stop_requested(); });
        if (!_polling.load() || stop.stop_requested()) break;
        const bool answered = _silence.end_cycle(interval) || outcome.answered;
        for (const auto& [tag, value] : values) {
            {
                std::lock_guard lock(_state_mutex);
                auto [it, added] = _last_values.try_emplace(tag, value);
                if (!added) {
                    if (same_value(it->second, value)) continue;
                    it->second = value;
                }
            }
            try {
                _notify(tag, value);
            } catch (const std::exception& e) {
                _poll_failure("notify " + tag, "poll cycle (" + tag + "): a subscriber failed: " + e.what(), e.what());
            }
        }
        // A pass with nothing the PLC could be asked for says nothing about the connection.
        const bool servable = !plan->blocks.empty() || !plan->singles.empty();
        // An end code is an answer (a null value): a PLC that answers only those is still there.
        if (!tags.empty() && servable) _note_poll_cycle(!values.empty(), answered || !values.empty());
        // Passes start at a fixed rate while they go well.
        if (PollThread::sleep_for(stop, _pause_after_cycle_s(interval, started))) break;
    }
}

}  // namespace velquor
