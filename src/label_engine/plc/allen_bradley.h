#pragma once
// Label driver for Allen-Bradley ControlLogix and CompactLogix: controller and program tags by
// name over EtherNet/IP. Reads take the tag's own type; writes use `data_type` as a hint.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "label_engine/plc/base.h"

namespace velquor::protocols {
class CipClient;
}

namespace velquor::label {

class AllenBradleyDriver : public PLCDriver {
public:
    static constexpr int DEFAULT_PORT = 44818;

    // Settings `host` (required: the controller path "address", "address/slot" or a longer route;
    // "address:tcp_port" reaches an adapter on another port) and `port` (44818, recorded; the
    // connection takes its port from the path).
    explicit AllenBradleyDriver(const Json& settings);
    ~AllenBradleyDriver() override;

    bool connect() override;
    void disconnect() override;
    bool ping() override;
    Json read_tag(const std::string& address, const std::string& data_type) override;
    bool write_tag(const std::string& address, const Json& value, const std::string& data_type) override;
    // The tags read without error, by name; "Not connected" when not connected.
    Json read_tags_batch(const std::vector<std::string>& addresses);

private:
    template <typename F> auto call(F&& f) -> decltype(f());
    std::unique_ptr<protocols::CipClient> _driver;
};

}  // namespace velquor::label
