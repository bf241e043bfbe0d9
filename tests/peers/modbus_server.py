"""A Modbus peer for the driver tests: pymodbus's server on 127.0.0.1 (TCP) or on a serial line
(RTU), with two units whose memory the tests know.

    modbus_server.py tcp [PORT]          PORT 0 (the default) lets the system pick a free port
    modbus_server.py rtu DEVICE [BAUD]   RTU framing, 8N1, BAUD 19200 by default

It prints one line "READY <port>" (TCP) or "READY <device>" (RTU) once it serves, then runs until
it is killed. Memory of each unit (zero-based addresses, 3000 points a table; beyond that the
server answers "illegal data address"):
    unit 1: holding registers and coils 0; input registers i -> 1000 + i; discrete inputs i -> i % 3 == 0
    unit 2: holding registers and coils 0; input registers i -> 2000 + i; discrete inputs i -> i % 2 == 0
Other unit ids get no answer. Run it with /usr/bin/python3: Debian's pymodbus lives there.
"""
import asyncio
import logging
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import StartAsyncSerialServer, StartAsyncTcpServer

SIZE = 3000


def unit(ir_base, di_mod):
    return ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, [i % di_mod == 0 for i in range(SIZE)]),
        co=ModbusSequentialDataBlock(0, [False] * SIZE),
        hr=ModbusSequentialDataBlock(0, [0] * SIZE),
        ir=ModbusSequentialDataBlock(0, [(ir_base + i) % 65536 for i in range(SIZE)]),
        zero_mode=True,
    )


def context():
    return ModbusServerContext(slaves={1: unit(1000, 3), 2: unit(2000, 2)}, single=False)


async def serve_tcp(port):
    server = await StartAsyncTcpServer(context=context(), address=("127.0.0.1", port), defer_start=True,
                                       allow_reuse_address=True)
    task = asyncio.ensure_future(server.serve_forever())
    await server.serving
    print("READY", server.server.sockets[0].getsockname()[1], flush=True)
    await task


async def serve_rtu(device, baud):
    server = await StartAsyncSerialServer(context=context(), framer=ModbusRtuFramer, port=device, baudrate=baud,
                                          bytesize=8, parity="N", stopbits=1, timeout=0.05, defer_start=True)
    # For a serial line, serve_forever alone never opens the port.
    await server.start()
    print("READY", device, flush=True)
    await server.serve_forever()


def main(argv):
    # Exception answers and dropped connections are ordinary traffic in the tests.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    if len(argv) >= 2 and argv[1] == "tcp":
        asyncio.run(serve_tcp(int(argv[2]) if len(argv) > 2 else 0))
    elif len(argv) >= 3 and argv[1] == "rtu":
        asyncio.run(serve_rtu(argv[2], int(argv[3]) if len(argv) > 3 else 19200))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
