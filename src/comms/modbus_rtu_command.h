#pragma once
// A short-lived serial Modbus connection for one-off commands to a single device (reading or
// writing one holding register), outside the device manager and its drivers. It takes the port
// exclusively, so it fails instead of sharing the line with a running device's driver.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace velquor {

struct ModbusRtuLine {
    std::string serial_port;
    long baudrate = 9600;
    std::string parity = "N";  // "N", "E" or "O"
    int stopbits = 1;
    int bytesize = 8;
};

// The port could not be opened, or another handle holds it.
class ModbusRtuOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ModbusRtuCommandLink {
public:
    // An answer of the device: an exception reply (`error` set, `text` its libmodbus text) or a
    // success with the value read (0 for a write).
    struct Reply {
        bool error = false;
        std::string text;
        std::uint16_t value = 0;
    };

    // Opens the port with no retries; every request waits at most `timeout` for its answer.
    // Throws std::invalid_argument for settings the client refuses, ModbusRtuOpenError when the
    // port cannot be opened or is held elsewhere.
    ModbusRtuCommandLink(const ModbusRtuLine& line, std::chrono::milliseconds timeout);
    ~ModbusRtuCommandLink();
    ModbusRtuCommandLink(const ModbusRtuCommandLink&) = delete;
    ModbusRtuCommandLink& operator=(const ModbusRtuCommandLink&) = delete;

    // Function 03, one register. Throws std::runtime_error with the client's text when the
    // request fails without an answer (a timeout, a garbled frame).
    Reply read_holding_register(int address, int unit);
    // Function 06. Unit 0 is the broadcast address, which no device answers: there the wait
    // running out is the normal end and gives a success.
    Reply write_register(int address, std::uint16_t value, int unit);

private:
    struct Context;
    std::unique_ptr<Context> _ctx;
};

}  // namespace velquor
