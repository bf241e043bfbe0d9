#pragma once
// Label driver for Mitsubishi MELSEC controllers (Q, iQ-R, L, FX5) over the MC protocol 3E frame.
// An address is one device: "D100", "M0", "X1F". X, Y, B, W, SB and SW are numbered in
// hexadecimal, the other devices in decimal; a 32-bit value ("float", "dword") spans two words
// with the low-order word at the lower device number, as the CPU stores it.
#include <memory>
#include <string>
#include <utility>

#include "label_engine/plc/base.h"

namespace velquor::protocols {
class McClient;
}

namespace velquor::label {

struct MelsecDevice {
    std::string code;
    std::uint32_t number = 0;
    bool is_bit = false;
};

// ValueError "Cannot parse Mitsubishi address: <ADDRESS>" for an unknown device code, and a
// ValueError of its own for a number that does not parse in the device's base.
MelsecDevice parse_melsec_device(const std::string& address);

class MitsubishiDriver : public PLCDriver {
public:
    static constexpr int DEFAULT_PORT = 5007;

    // Settings `host` (required), `port` (5007), `plc_series` ("Q", recorded only).
    explicit MitsubishiDriver(const Json& settings);
    ~MitsubishiDriver() override;

    bool connect() override;
    void disconnect() override;
    bool ping() override;
    Json read_tag(const std::string& address, const std::string& data_type) override;
    bool write_tag(const std::string& address, const Json& value, const std::string& data_type) override;

    std::string plc_series;

private:
    template <typename F> auto call(F&& f) -> decltype(f());
    std::unique_ptr<protocols::McClient> _client;
};

}  // namespace velquor::label
