/*
 * Wraps one libmodbus RTU context for single-register reads and writes. The constructor builds the
 * context, opens the port and claims it; each request then sets the unit and sends one frame. An
 * exception reply from the device comes back as a Reply with error set, while other failures
 * throw, save a timeout on a broadcast write.
 */
#include "comms/modbus_rtu_command.h"

#include <cerrno>

#include <modbus.h>

#include "protocols/serial_port.h"

namespace velquor {

struct ModbusRtuCommandLink::Context {
    struct Free {
        void operator()(modbus_t* ctx) const { modbus_free(ctx); }
    };
    std::unique_ptr<modbus_t, Free> ctx;
    bool connected = false;

    ~Context() {
        // This body runs before the members are destroyed, so the port is closed before the
        // context is freed.
        if (connected) modbus_close(ctx.get());
    }
};

namespace {

std::string client_error() { return modbus_strerror(errno); }

// An exception answer of the device, as opposed to no usable answer at all.
bool is_exception_reply(int err) { return err > MODBUS_ENOBASE && err < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX; }

}  // namespace

ModbusRtuCommandLink::ModbusRtuCommandLink(const ModbusRtuLine& line, std::chrono::milliseconds timeout)
    : _ctx(std::make_unique<Context>()) {
    // parity[0] is read below, so an empty text must not get through; "Even" is refused here too.
    if (line.parity.size() != 1) throw std::invalid_argument("parity '" + line.parity + "' is not one of N, E, O");
    _ctx->ctx.reset(modbus_new_rtu(line.serial_port.c_str(), static_cast<int>(line.baudrate), line.parity[0],
                                   line.bytesize, line.stopbits));
    if (!_ctx->ctx) throw std::invalid_argument(client_error());
    modbus_t* ctx = _ctx->ctx.get();
    const auto ms = timeout.count();
    // Split into seconds and microseconds: 1500 ms becomes 1 and 500000.
    modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(ms / 1000), static_cast<std::uint32_t>(ms % 1000) * 1000);
    // No retries: a second frame to a device that is changing its address could land twice.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    if (modbus_connect(ctx) != 0) throw ModbusRtuOpenError(client_error());
    // Set before the claim: if that throws, _ctx is still destroyed and closes the port.
    _ctx->connected = true;
    try {
        protocols::claim_serial_descriptor(modbus_get_socket(ctx), line.serial_port);
    } catch (const protocols::SerialError& e) {
        throw ModbusRtuOpenError(e.what());
    }
}

ModbusRtuCommandLink::~ModbusRtuCommandLink() = default;

ModbusRtuCommandLink::Reply ModbusRtuCommandLink::read_holding_register(int address, int unit) {
    modbus_t* ctx = _ctx->ctx.get();
    if (modbus_set_slave(ctx, unit) != 0) throw std::runtime_error(client_error());
    Reply r;
    if (modbus_read_registers(ctx, address, 1, &r.value) == 1) return r;
    // Copied at once, since a later call may overwrite errno.
    const int err = errno;
    if (!is_exception_reply(err)) throw std::runtime_error(modbus_strerror(err));
    r.error = true;
    r.text = modbus_strerror(err);
    r.value = 0;
    return r;
}

ModbusRtuCommandLink::Reply ModbusRtuCommandLink::write_register(int address, std::uint16_t value, int unit) {
    modbus_t* ctx = _ctx->ctx.get();
    if (modbus_set_slave(ctx, unit) != 0) throw std::runtime_error(client_error());
    Reply r;
    if (modbus_write_register(ctx, address, value) == 1) return r;
    const int err = errno;
    // Has to come before the next check, which would throw on the timeout.
    if (unit == MODBUS_BROADCAST_ADDRESS && err == ETIMEDOUT) return r;
    if (!is_exception_reply(err)) throw std::runtime_error(modbus_strerror(err));
    r.error = true;
    r.text = modbus_strerror(err);
    return r;
}

}  // namespace velquor
