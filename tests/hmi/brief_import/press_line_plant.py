"""The press line of the brief tests (tests/builder/brief/data/press line) as a Modbus TCP remote
I/O on 127.0.0.1: pymodbus serves unit 1, and the plant moves every 5 ms on the coils the logic
writes, as the real line would.

    press_line_plant.py SAMPLES_FILE [--delay SECONDS]

Coils 0, 1, 2 are press 1's valve, press 2's valve and the conveyor. Discrete inputs 0 to 7 are
the E-stop (healthy = 1), the guard (closed = 1), part at station 1, press 1 up, press 1 down, part
at station 2, press 2 up and press 2 down. Input register 0 is the air pressure in 1/1000 bar.
A press travels between up and down in 1 s (or what "travel" sets) while its valve is on, and
back when it is off; the
conveyor carries the parts out of both stations after 0.5 s of running. --delay holds every answer
that long (a slow remote I/O).

Every 5 ms the plant writes one line to SAMPLES_FILE: "<monotonic seconds> <coil 0> <coil 1>
<coil 2> <guard> <press 1 position> <press 2 position> <coil 3> <coil 4>" (coils 3 and 4 are
free for a test's own outputs). Lines on standard input change the plant:
"part N 0|1", "guard 0|1", "estop 0|1", "air BAR", "delay SECONDS", "travel SECONDS"; each is
answered "DONE <line>".
It prints "READY <port>" once it serves, then runs until it is killed. Run it with /usr/bin/python3.
"""
import asyncio
import logging
import sys
import threading
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusConnectedRequestHandler, StartAsyncTcpServer

STATE = {"press": [0.0, 0.0], "part": [False, False], "carried": 0.0, "guard": True, "estop": True, "air": 6.0,
         "delay": 0.0, "travel": 1.0}
LOCK = threading.Lock()


def context():
    unit = ModbusSlaveContext(di=ModbusSequentialDataBlock(0, [False] * 16), co=ModbusSequentialDataBlock(0, [False] * 16),
                              hr=ModbusSequentialDataBlock(0, [0] * 16), ir=ModbusSequentialDataBlock(0, [0] * 16),
                              zero_mode=True)
    return ModbusServerContext(slaves={1: unit}, single=False)


def publish(unit):
    press, part = STATE["press"], STATE["part"]
    unit.setValues(2, 0, [STATE["estop"], STATE["guard"], part[0], press[0] <= 0.0, press[0] >= 1.0, part[1],
                          press[1] <= 0.0, press[1] >= 1.0])
    unit.setValues(4, 0, [int(STATE["air"] * 1000)])


def run_plant(ctx, samples):
    unit = ctx[1]
    last = time.monotonic()
    with open(samples, "a", buffering=1) as out:
        while True:
            time.sleep(0.005)
            now = time.monotonic()
            dt, last = now - last, now
            with LOCK:
                coils = unit.getValues(1, 0, 5)
                for i in range(2):
                    step = dt / STATE["travel"]
                    STATE["press"][i] = min(1.0, max(0.0, STATE["press"][i] + (step if coils[i] else -step)))
                if coils[2] and any(STATE["part"]):
                    STATE["carried"] += dt
                    if STATE["carried"] >= 0.5:
                        STATE["part"] = [False, False]
                        STATE["carried"] = 0.0
                publish(unit)
                out.write("%.4f %d %d %d %d %.3f %.3f %d %d\n" % (now, coils[0], coils[1], coils[2], STATE["guard"],
                                                                  STATE["press"][0], STATE["press"][1], coils[3],
                                                                  coils[4]))


def follow_commands(ctx):
    for line in sys.stdin:
        parts = line.split()
        with LOCK:
            if len(parts) == 3 and parts[0] == "part":
                STATE["part"][int(parts[1]) - 1] = parts[2] == "1"
            elif len(parts) == 2 and parts[0] in ("guard", "estop"):
                STATE[parts[0]] = parts[1] == "1"
            elif len(parts) == 2 and parts[0] in ("air", "delay", "travel"):
                STATE[parts[0]] = float(parts[1])
            else:
                continue
            publish(ctx[1])
        print("DONE", line.strip(), flush=True)


def install_answer_delay():
    execute = ModbusConnectedRequestHandler.execute

    def delayed_execute(self, request, *addr):
        if STATE["delay"] > 0:
            time.sleep(STATE["delay"])
        return execute(self, request, *addr)

    ModbusConnectedRequestHandler.execute = delayed_execute


async def serve(samples):
    ctx = context()
    publish(ctx[1])
    threading.Thread(target=run_plant, args=(ctx, samples), daemon=True).start()
    threading.Thread(target=follow_commands, args=(ctx,), daemon=True).start()
    install_answer_delay()
    server = await StartAsyncTcpServer(context=ctx, address=("127.0.0.1", 0), defer_start=True, allow_reuse_address=True)
    task = asyncio.ensure_future(server.serve_forever())
    await server.serving
    print("READY", server.server.sockets[0].getsockname()[1], flush=True)
    await task


def main(argv):
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    if len(argv) < 2:
        raise SystemExit(__doc__)
    if "--delay" in argv:
        STATE["delay"] = float(argv[argv.index("--delay") + 1])
    asyncio.run(serve(argv[1]))


if __name__ == "__main__":
    main(sys.argv)
