#pragma once
// Label driver for Siemens S7-300/400/1200/1500 over ISO-on-TCP through snap7. Addresses are
// "DB1,REAL4", "DB1,INT0", "DB1,X0.1", "DB10,STRING20" in data blocks, and "M0.0", "Q0.0", "I0.0"
// single bits of the Merker, output and input areas; `data_type` is not used.
#include <cstdint>
#include <memory>
#include <string>

#include "label_engine/plc/base.h"

namespace velquor::label {

struct S7Address {
    bool is_db = false;
    int area = 0;  // snap7 area code: 0x81 inputs, 0x82 outputs, 0x83 Merker, 0x84 data block
    int db_num = 0;
    int start = 0;
    int size = 0;
    std::string s7type;
    int bit_offset = 0;
};

// ValueError for a malformed address: no comma after the data block, an unknown type, a number
// that does not parse, an area letter other than M, Q or I, a bit offset outside 0..7.
S7Address parse_s7_address(const std::string& address);

class SiemensDriver : public PLCDriver {
public:
    static constexpr int DEFAULT_PORT = 102;

    // Settings `host` (required; "address" or "address:tcp_port"), `port` (102, recorded; the S7
    // connection uses the ISO-on-TCP port of the host text), `rack` (0), `slot` (1).
    explicit SiemensDriver(const Json& settings);
    ~SiemensDriver() override;

    bool connect() override;
    void disconnect() override;
    bool ping() override;
    Json read_tag(const std::string& address, const std::string& data_type) override;
    bool write_tag(const std::string& address, const Json& value, const std::string& data_type) override;

    int rack;
    int slot;

private:
    // Reads or writes through the library; a transport failure clears `connected`.
    void check(int code, const char* what);
    std::string read_bytes(const S7Address& a, int start, int size);
    void write_bytes(const S7Address& a, int start, const std::string& bytes);

    // Drops the client, after its abort hook.
    void release_client();

    std::uintptr_t _client = 0;
    // Ends the client's wait for a silent PLC when the driver's abort signal fires.
    std::unique_ptr<protocols::AbortHook> _abort_hook;
};

}  // namespace velquor::label
