"""A Modbus peer for the driver tests: pymodbus's server on 127.0.0.1 (TCP) or on a serial line
(RTU), with two units whose memory the tests know.

    modbus_server.py tcp [PORT] [--refuse KIND:ADDR,...] [--refuse-writes KIND:ADDR,...] [--log PATH]
                         [--put-back KIND:ADDR,...] [--write-log PATH]
                                                            PORT 0 (the default) lets the system pick
    modbus_server.py rtu DEVICE [BAUD] [--address-unit N]   RTU framing, 8N1, BAUD 19200 by default

--address-unit N serves unit N alone, as a device that keeps its own address in the command
register 0x4000 does: holding register 0x4000 holds N (a write to it is kept, and the unit still
answers at N); any other holding register is an illegal data address.

--refuse makes unit 1 answer "illegal data address" (exception 02) to every read that covers one of
the listed zero-based addresses (KIND one of hr, ir, co, di), as a PLC does for a gap in its map.
--refuse-writes makes unit 1 answer "illegal data address" to every write (function codes 5, 6, 15
and 16) that covers one of the listed addresses (KIND hr or co) while still answering their reads,
as a PLC does for a register it lets the panel read but not change.
--put-back makes unit 1 take every write that covers one of the listed addresses (KIND hr or co)
and put the address back to 0 before it answers anything else, as a device whose own interlock
refuses the command does: every read after the write reads 0.
--write-log appends to PATH one line "WRITE KIND ADDR VALUE" per address of every write request
unit 1 gets (answered, refused or put back), in the order they come.
--log appends to PATH one line "CONNECT <client port>" per accepted connection and one line
"FC <function code> <client port> <monotonic seconds>" per answered request.
--write-times appends to PATH one line "WRITE KIND ADDR VALUE taken|refused <monotonic seconds>"
per address of every write request unit 1 carries out or refuses, at the moment it does.
A line "set KIND ADDR VALUE" on standard input changes unit 1's memory while it serves; a line
"delay SECONDS" makes every later answer wait that long first (a slow device; 0 ends it); a line
"late SECONDS" does the same, but a request whose connection has closed by the time its wait ends
is dropped, not carried out, as a device behind a link that went away never gets it; a line
"first late SECONDS" holds only the next answer that long (a device slow to give its first one); a line
"writes refuse" makes unit 1 answer every write "slave device busy" (exception 06) and change
nothing, until a line "writes take".

It prints one line "READY <port>" (TCP) or "READY <device>" (RTU) once it serves, then runs until
it is killed. Memory of each unit (zero-based addresses, 3000 points a table; beyond that the
server answers "illegal data address"):
    unit 1: holding registers and coils 0; input registers i -> 1000 + i; discrete inputs i -> i % 3 == 0
    unit 2: holding registers and coils 0; input registers i -> 2000 + i; discrete inputs i -> i % 2 == 0
Other unit ids get no answer. Run it with /usr/bin/python3: Debian's pymodbus lives there.
"""
import asyncio
import logging
import select
import sys
import threading
import time

from pymodbus.pdu import ModbusExceptions as merror
from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext,
                                ModbusSparseDataBlock)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import ModbusConnectedRequestHandler, StartAsyncSerialServer, StartAsyncTcpServer

SIZE = 3000
ADDRESS_REGISTER = 0x4000
KINDS = ("hr", "ir", "co", "di")
FUNCTION_OF = {"co": 1, "di": 2, "hr": 3, "ir": 4}


class RefusingBlock(ModbusSequentialDataBlock):
    """A block that refuses every request covering one of `refused` addresses."""

    def __init__(self, values, refused):
        super().__init__(0, values)
        self.refused = set(refused)

    def validate(self, address, count=1):
        if any(address <= a < address + count for a in self.refused):
            return False
        return super().validate(address, count)


WRITE_KIND = {5: "co", 15: "co", 6: "hr", 16: "hr"}


class WriteRefusingContext(ModbusSlaveContext):
    """A unit that refuses the writes covering one of `refused_writes` ({kind: [addresses]})."""

    def __init__(self, *args, refused_writes=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.refused_writes = {k: set(v) for k, v in (refused_writes or {}).items()}

    def validate(self, fc_as_hex, address, count=1):
        refused = self.refused_writes.get(WRITE_KIND.get(fc_as_hex), ())
        if any(address <= a < address + count for a in refused):
            return False
        return super().validate(fc_as_hex, address, count)


def unit(ir_base, di_mod, refused, refused_writes=None):
    return WriteRefusingContext(
        di=RefusingBlock([i % di_mod == 0 for i in range(SIZE)], refused.get("di", ())),
        co=RefusingBlock([False] * SIZE, refused.get("co", ())),
        hr=RefusingBlock([0] * SIZE, refused.get("hr", ())),
        ir=RefusingBlock([(ir_base + i) % 65536 for i in range(SIZE)], refused.get("ir", ())),
        zero_mode=True,
        refused_writes=refused_writes,
    )


def context(refused, refused_writes=None):
    return ModbusServerContext(slaves={1: unit(1000, 3, refused, refused_writes), 2: unit(2000, 2, {})},
                               single=False)


def parse_refused(text):
    refused = {}
    for item in filter(None, text.split(",")):
        kind, address = item.split(":")
        if kind not in KINDS:
            raise SystemExit("unknown kind " + kind)
        refused.setdefault(kind, []).append(int(address))
    return refused


ANSWER_DELAY = [0.0]
# Whether a request whose connection closed during its delay is dropped ("late").
DROP_CLOSED = [False]
# The hold of the next answer alone ("first late").
FIRST_DELAY = [0.0]
REFUSE_ALL_WRITES = [False]


def follow_commands(ctx):
    """Applies "set KIND ADDR VALUE" lines of standard input to unit 1, and "delay SECONDS"."""
    for line in sys.stdin:
        parts = line.split()
        if len(parts) == 4 and parts[0] == "set" and parts[1] in KINDS:
            ctx[1].setValues(FUNCTION_OF[parts[1]], int(parts[2]), [int(parts[3])])
            print("DONE", line.strip(), flush=True)
        elif len(parts) == 2 and parts[0] in ("delay", "late"):
            ANSWER_DELAY[0] = float(parts[1])
            DROP_CLOSED[0] = parts[0] == "late"
            print("DONE", line.strip(), flush=True)
        elif len(parts) == 3 and parts[0] == "first" and parts[1] == "late":
            FIRST_DELAY[0] = float(parts[2])
            print("DONE", line.strip(), flush=True)
        elif len(parts) == 2 and parts[0] == "writes" and parts[1] in ("refuse", "take"):
            REFUSE_ALL_WRITES[0] = parts[1] == "refuse"
            print("DONE", line.strip(), flush=True)


def install_answer_delay():
    """Holds each answer for the delay that "delay SECONDS" set (the server serves one request at a time)."""
    execute = ModbusConnectedRequestHandler.execute

    def delayed_execute(self, request, *addr):
        first, FIRST_DELAY[0] = FIRST_DELAY[0], 0.0
        if first > 0:
            time.sleep(first)
        if ANSWER_DELAY[0] > 0:
            time.sleep(ANSWER_DELAY[0])
            if DROP_CLOSED[0] and connection_closed(self):
                return None
        return execute(self, request, *addr)

    ModbusConnectedRequestHandler.execute = delayed_execute


def connection_closed(handler):
    """Whether the client has closed its side (the event loop, held by the delay, has not seen it yet)."""
    try:
        sock = handler.transport.get_extra_info("socket")
        poller = select.poll()
        poller.register(sock.fileno(), select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        return bool(poller.poll(0))
    except Exception:  # pylint: disable=broad-except
        return True


def write_addresses(request):
    values = getattr(request, "values", None)
    if values is None:
        values = [request.value]
    return [(request.address + i, int(v)) for i, v in enumerate(values)]


def install_write_refusal():
    """Answers every write "slave device busy" while "writes refuse" holds."""
    execute = ModbusConnectedRequestHandler.execute

    def refusing_execute(self, request, *addr):
        if REFUSE_ALL_WRITES[0] and request.function_code in WRITE_KIND:
            response = request.doException(merror.SlaveBusy)
            response.transaction_id = request.transaction_id
            response.unit_id = request.unit_id
            self.send(response, *addr)
            return None
        return execute(self, request, *addr)

    ModbusConnectedRequestHandler.execute = refusing_execute


def install_write_times(path):
    """Logs each address of every write unit 1 carries out or refuses, with the time (see --write-times)."""
    out = open(path, "a", buffering=1)
    execute = ModbusConnectedRequestHandler.execute

    def timed_execute(self, request, *addr):
        kind = WRITE_KIND.get(request.function_code)
        refused = REFUSE_ALL_WRITES[0]
        result = execute(self, request, *addr)
        if kind and request.unit_id == 1:
            now = time.monotonic()
            for address, value in write_addresses(request):
                out.write(f"WRITE {kind} {address} {value} {'refused' if refused else 'taken'} {now:.4f}\n")
        return result

    ModbusConnectedRequestHandler.execute = timed_execute


def install_request_log(path):
    """Logs connections and answered requests (see --log) and returns the server's keyword."""
    out = open(path, "a", buffering=1)
    made = ModbusConnectedRequestHandler.connection_made
    execute = ModbusConnectedRequestHandler.execute

    def client_port(handler):
        try:
            return handler.transport.get_extra_info("peername")[1]
        except Exception:  # pylint: disable=broad-except
            return 0

    def connection_made(self, transport):
        made(self, transport)
        out.write(f"CONNECT {client_port(self)}\n")

    def logged_execute(self, request, *addr):
        out.write(f"FC {request.function_code} {client_port(self)} {time.monotonic():.3f}\n")
        return execute(self, request, *addr)

    ModbusConnectedRequestHandler.connection_made = connection_made
    ModbusConnectedRequestHandler.execute = logged_execute


def install_write_log(path):
    """Logs each address of every write request to unit 1 (see --write-log)."""
    out = open(path, "a", buffering=1)
    execute = ModbusConnectedRequestHandler.execute

    def logged_execute(self, request, *addr):
        kind = WRITE_KIND.get(request.function_code)
        if kind and request.unit_id == 1:
            values = getattr(request, "values", None)
            if values is None:
                values = [request.value]
            for i, value in enumerate(values):
                out.write(f"WRITE {kind} {request.address + i} {int(value)}\n")
        return execute(self, request, *addr)

    ModbusConnectedRequestHandler.execute = logged_execute


def install_put_back(ctx, put_back):
    """Puts the listed addresses of unit 1 back to 0 once a write covering them was answered."""
    execute = ModbusConnectedRequestHandler.execute

    def put_back_execute(self, request, *addr):
        # The answer goes first, as the device took the write; the next request sees 0.
        result = execute(self, request, *addr)
        kind = WRITE_KIND.get(request.function_code)
        if kind and request.unit_id == 1:
            count = len(getattr(request, "values", None) or [0])
            for a in put_back.get(kind, ()):
                if request.address <= a < request.address + count:
                    ctx[1].setValues(FUNCTION_OF[kind], a, [0])
        return result

    ModbusConnectedRequestHandler.execute = put_back_execute


async def serve_tcp(port, refused, log_path, refused_writes=None, put_back=None, write_log=None, write_times=None):
    ctx = context(refused, refused_writes)
    threading.Thread(target=follow_commands, args=(ctx,), daemon=True).start()
    # Inside the delay: what the device does happens when its answer goes.
    install_write_refusal()
    if write_times:
        install_write_times(write_times)
    install_answer_delay()
    if log_path:
        install_request_log(log_path)
    if put_back:
        install_put_back(ctx, put_back)
    if write_log:
        install_write_log(write_log)
    server = await StartAsyncTcpServer(context=ctx, address=("127.0.0.1", port), defer_start=True,
                                       allow_reuse_address=True)
    task = asyncio.ensure_future(server.serve_forever())
    await server.serving
    print("READY", server.server.sockets[0].getsockname()[1], flush=True)
    await task


def address_unit_context(unit_id):
    registers = ModbusSparseDataBlock({ADDRESS_REGISTER: unit_id})
    return ModbusServerContext(slaves={unit_id: ModbusSlaveContext(hr=registers, zero_mode=True)}, single=False)


async def serve_rtu(device, baud, address_unit=None):
    ctx = context({}) if address_unit is None else address_unit_context(address_unit)
    server = await StartAsyncSerialServer(context=ctx, framer=ModbusRtuFramer, port=device, baudrate=baud,
                                          bytesize=8, parity="N", stopbits=1, timeout=0.05, defer_start=True)
    # For a serial line, serve_forever alone never opens the port.
    await server.start()
    print("READY", device, flush=True)
    await server.serve_forever()


def main(argv):
    # Exception answers and dropped connections are ordinary traffic in the tests.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    if len(argv) >= 2 and argv[1] == "tcp":
        args = argv[2:]
        refused = {}
        if "--refuse" in args:
            i = args.index("--refuse")
            refused = parse_refused(args[i + 1])
            del args[i:i + 2]
        refused_writes = {}
        if "--refuse-writes" in args:
            i = args.index("--refuse-writes")
            refused_writes = parse_refused(args[i + 1])
            del args[i:i + 2]
        put_back = {}
        if "--put-back" in args:
            i = args.index("--put-back")
            put_back = parse_refused(args[i + 1])
            del args[i:i + 2]
        log_path = None
        if "--log" in args:
            i = args.index("--log")
            log_path = args[i + 1]
            del args[i:i + 2]
        write_log = None
        if "--write-log" in args:
            i = args.index("--write-log")
            write_log = args[i + 1]
            del args[i:i + 2]
        write_times = None
        if "--write-times" in args:
            i = args.index("--write-times")
            write_times = args[i + 1]
            del args[i:i + 2]
        asyncio.run(serve_tcp(int(args[0]) if args else 0, refused, log_path, refused_writes, put_back, write_log,
                              write_times))
    elif len(argv) >= 3 and argv[1] == "rtu":
        args = argv[2:]
        address_unit = None
        if "--address-unit" in args:
            i = args.index("--address-unit")
            address_unit = int(args[i + 1])
            del args[i:i + 2]
        asyncio.run(serve_rtu(args[0], int(args[1]) if len(args) > 1 else 19200, address_unit))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
