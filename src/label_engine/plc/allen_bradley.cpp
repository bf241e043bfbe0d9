/*
 * Serves tag reads and writes through one CIP client that connect() creates and disconnect()
 * drops. Once the client is open, requests go through call(), which turns client exceptions into
 * the label engine's error types and clears `connected` when the connection is lost. Reads and
 * writes need both the flag and the client and refuse to run otherwise; ping() is the way back,
 * since it reconnects when either is missing. An error text inside a tag's result becomes a
 * PlcError, except in a batch read, which leaves that tag out.
 */
#include "label_engine/plc/allen_bradley.h"

#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"
#include "protocols/cip_client.h"

namespace velquor::label {
namespace {

// A data type that is not a key here is no error: write_tag then writes without a type hint.
const std::map<std::string, std::string, std::less<>> DTYPE_TO_CIP = {
    {"bool", "BOOL"}, {"int", "INT"}, {"dint", "DINT"}, {"float", "REAL"}, {"string", "STRING"}, {"dword", "UDINT"},
};

constexpr const char* HINT = "  (check tag name, program scope, and PLC connection)";

}  // namespace

AllenBradleyDriver::AllenBradleyDriver(const Json& settings)
    : PLCDriver(setting_text(settings, "host", std::nullopt), setting_int(settings, "port", DEFAULT_PORT)) {}

AllenBradleyDriver::~AllenBradleyDriver() { disconnect(); }

bool AllenBradleyDriver::connect() {
    try {
        // A repeated connect replaces the earlier client. The abort signal goes in before open(),
        // so that it already applies while the connection is being opened.
        _driver = std::make_unique<protocols::CipClient>(host);
        _driver->set_abort_signal(_abort);
        _driver->open();
        connected = true;
        _error.reset();
        return true;
    } catch (const std::exception& e) {
        _error = e.what();
        // The client object stays in place after a failed open, which is why the other methods
        // test `connected` as well as the pointer.
        connected = false;
        return false;
    }
}

void AllenBradleyDriver::disconnect() {
    if (_driver) _driver->close();
    _driver.reset();
    connected = false;
}

// One client call; a lost connection clears `connected` so the caller reconnects.
template <typename F> auto AllenBradleyDriver::call(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const protocols::CipConnectionError& e) {
        // Only this case clears the flag; an encode error or another CIP error leaves the
        // connection in use.
        connected = false;
        throw PlcError(e.what());
    } catch (const protocols::CipEncodeError& e) {
        throw ValueError(e.what());
    } catch (const protocols::CipError& e) {
        throw PlcError(e.what());
    }
}

bool AllenBradleyDriver::ping() {
    if (!connected || !_driver) return connect();
    try {
        // The identity itself is dropped: what counts is that the controller answered. Unlike the
        // base class's ping, this sends a request even when `connected` is true.
        call([&] { return _driver->identity(); });
        connected = true;
        return true;
    } catch (const std::exception& e) {
        _error = e.what();
        connected = false;
        return false;
    }
}

Json AllenBradleyDriver::read_tag(const std::string& address, const std::string&) {
    if (!connected || !_driver) throw PlcConnectionError("Not connected");
    const auto result = call([&] { return _driver->read(address); });
    if (!result.error.empty()) throw PlcError("Read failed for '" + address + "': " + result.error + HINT);
    return result.value;
}

bool AllenBradleyDriver::write_tag(const std::string& address, const Json& value, const std::string& data_type) {
    if (!connected || !_driver) throw PlcConnectionError("Not connected");
    if (auto it = DTYPE_TO_CIP.find(data_type); it != DTYPE_TO_CIP.end()) {
        try {
            const auto result = call([&] { return _driver->write(address, value, it->second); });
            // A PlcError is not a ValueError, so a refusal by the PLC leaves the method here and
            // is not tried again without the type.
            if (!result.error.empty()) throw PlcError(result.error);
            return true;
        } catch (const ValueError&) {
            // The value has no form in the hinted type: let the tag's own type decide.
        }
    }
    const auto result = call([&] { return _driver->write(address, value); });
    if (!result.error.empty())
        throw PlcError("Write failed for '" + address + "' (value=" + literal_form(value) + ", type=" + data_type +
                       "): " + result.error + HINT);
    return true;
}

Json AllenBradleyDriver::read_tags_batch(const std::vector<std::string>& addresses) {
    if (!connected || !_driver) throw PlcConnectionError("Not connected");
    const auto results = call([&] { return _driver->read(addresses); });
    Json out = Json::object();
    // A failed tag is simply absent from the result, so callers must compare the names to notice
    // it.
    for (const auto& r : results)
        if (r.error.empty()) out[r.tag] = r.value;
    return out;
}

}  // namespace velquor::label
