/*
 * Turns text addresses into device reads and writes on a Mitsubishi PLC through an McClient. An
 * address is parsed into a code, a number and a bit flag, and the flag then picks the bit or the
 * word calls of the client. Reads and writes go through one wrapper that turns client errors into
 * PlcError. The `connected` flag and the client pointer are the shared state: connect() must
 * succeed before a tag call, and a lost link clears the flag so that the next ping() reconnects.
 */
#include "label_engine/plc/mitsubishi.h"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/py_text.h"
#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"
#include "protocols/mc_client.h"

namespace velquor::label {
namespace {

// The base serves twice: it limits the digits accepted after the code and weights them when the
// number is built up. The bit flag decides which client calls a device uses, whatever data type
// the caller names.
struct Code {
    const char* name;
    bool is_bit;
    int base;
};

// Longest codes first, so that "SD" is not read as "S..." and "ZR" not as nothing.
const Code CODES[] = {
    {"ZR", false, 10}, {"TN", false, 10}, {"CN", false, 10}, {"SD", false, 10}, {"SW", false, 16},
    {"SB", true, 16},  {"SM", true, 10},  {"D", false, 10},  {"W", false, 16},  {"R", false, 10},
    {"M", true, 10},   {"X", true, 16},   {"Y", true, 16},   {"B", true, 16},   {"F", true, 10},
};

}  // namespace

MelsecDevice parse_melsec_device(const std::string& address) {
    const std::string a = py_upper(py_strip(address));
    for (const Code& c : CODES) {
        const std::string name = c.name;
        if (a.rfind(name, 0) != 0) continue;
        const std::string rest = a.substr(name.size());
        // At most seven digits keep n within 32 bits: seven hexadecimal digits need 28. A
        // character that is no digit counts as 99 and so fails in both bases. "X1F" gives 1 * 16 +
        // 15 = 31, while "D1F" is refused because 15 is not below 10.
        bool ok = !rest.empty() && rest.size() <= 7;
        std::uint32_t n = 0;
        for (char ch : rest) {
            int v = ch >= '0' && ch <= '9' ? ch - '0' : (ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : 99);
            if (v >= c.base) ok = false;
            n = n * static_cast<std::uint32_t>(c.base) + static_cast<std::uint32_t>(v);
        }
        if (!ok)
            throw ValueError("Invalid Mitsubishi device number in " + a + ": " + name + " numbers are " +
                             (c.base == 16 ? "hexadecimal" : "decimal"));
        return MelsecDevice{name, n, c.is_bit};
    }
    throw ValueError("Cannot parse Mitsubishi address: " + a);
}

MitsubishiDriver::MitsubishiDriver(const Json& settings)
    : PLCDriver(setting_text(settings, "host", std::nullopt), setting_int(settings, "port", DEFAULT_PORT)),
      plc_series(setting_text(settings, "plc_series", std::string("Q"))) {}

// Defined here, where McClient is a complete type, since the header only forward-declares it and
// the unique_ptr has to delete it.
MitsubishiDriver::~MitsubishiDriver() { disconnect(); }

bool MitsubishiDriver::connect() {
    try {
        if (port < 1 || port > 65535) throw ValueError("Invalid MC protocol port " + std::to_string(port));
        // A reconnect replaces the former client, which is destroyed by this assignment. The abort
        // signal is attached before the connection is opened.
        _client = std::make_unique<protocols::McClient>(host, static_cast<std::uint16_t>(port));
        _client->set_abort_signal(_abort);
        _client->connect();
        connected = true;
        _error.reset();
        return true;
    } catch (const std::exception& e) {
        _error = e.what();
        connected = false;
        return false;
    }
}

void MitsubishiDriver::disconnect() {
    if (_client) _client->close();
    _client.reset();
    connected = false;
}

// Runs one client call; a failed connection clears `connected` so the caller reconnects.
template <typename F> auto MitsubishiDriver::call(F&& f) -> decltype(f()) {
    // A McConnectionError marks the link as lost; another McError, such as a refused request,
    // leaves it up. Callers see PlcError in both cases.
    try {
        return f();
    } catch (const protocols::McConnectionError& e) {
        connected = false;
        throw PlcError(e.what());
    } catch (const protocols::McError& e) {
        throw PlcError(e.what());
    }
}

bool MitsubishiDriver::ping() {
    if (!connected || !_client) return connect();
    try {
        // One word at D0 is read as a real round trip to the PLC. Here a failure of either kind
        // counts as a lost link, so the following ping() builds a new client.
        call([&] { return _client->batch_read_words("D", 0, 1); });
        connected = true;
        return true;
    } catch (const std::exception& e) {
        _error = e.what();
        connected = false;
        return false;
    }
}

Json MitsubishiDriver::read_tag(const std::string& address, const std::string& data_type) {
    if (!connected || !_client) throw PlcConnectionError("Not connected");
    const MelsecDevice d = parse_melsec_device(address);
    if (d.is_bit) return Json(call([&] { return _client->batch_read_bits(d.code, d.number, 1); })[0] != 0);
    if (data_type == "float" || data_type == "dword") {
        const auto w = call([&] { return _client->batch_read_words(d.code, d.number, 2); });
        // The word at the lower device number supplies bits 0 to 15. Words 0x0000 and 0x3F80 join
        // to 0x3F800000, which is 1.0 as a float. A "dword" is returned unsigned, from 0 to
        // 4294967295.
        const std::uint32_t bits = static_cast<std::uint32_t>(w[0]) | (static_cast<std::uint32_t>(w[1]) << 16);
        if (data_type == "float") return Json(static_cast<double>(std::bit_cast<float>(bits)));
        return Json(static_cast<std::int64_t>(bits));
    }
    return Json(static_cast<std::int64_t>(call([&] { return _client->batch_read_words(d.code, d.number, 1); })[0]));
}

bool MitsubishiDriver::write_tag(const std::string& address, const Json& value, const std::string& data_type) {
    if (!connected || !_client) throw PlcConnectionError("Not connected");
    const MelsecDevice d = parse_melsec_device(address);
    if (d.is_bit) {
        const std::uint8_t v = truth(value) ? 1 : 0;
        call([&] { _client->batch_write_bits(d.code, d.number, {v}); });
        return true;
    }
    std::vector<std::uint16_t> words;
    if (data_type == "float") {
        const double r = to_real(value);
        // Infinity and NaN pass, as a float can hold them; only a finite value beyond the float
        // range is refused.
        if (std::isfinite(r) && std::fabs(r) > std::numeric_limits<float>::max())
            throw ValueError("value " + text_form(Json(r)) + " is out of range for a single-precision float");
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(r));
        words = {static_cast<std::uint16_t>(bits & 0xFFFF), static_cast<std::uint16_t>(bits >> 16)};
    } else if (data_type == "dword") {
        const std::int64_t v = to_integer(value);
        // Signed and unsigned values are both accepted, and share bit patterns: -1 and 4294967295
        // each send two words of 0xFFFF.
        if (v < INT32_MIN || v > static_cast<std::int64_t>(UINT32_MAX))
            throw ValueError("value " + std::to_string(v) + " does not fit 32 bits");
        const auto bits = static_cast<std::uint32_t>(v);
        words = {static_cast<std::uint16_t>(bits & 0xFFFF), static_cast<std::uint16_t>(bits >> 16)};
    } else {
        const std::int64_t v = to_integer(value);
        // One word takes either reading of its 16 bits, so -1 is sent as 0xFFFF, the same as
        // 65535.
        if (v < -32768 || v > 65535) throw ValueError("value " + std::to_string(v) + " does not fit one 16-bit word");
        words = {static_cast<std::uint16_t>(v & 0xFFFF)};
    }
    call([&] { _client->batch_write_words(d.code, d.number, words); });
    return true;
}

}  // namespace velquor::label
