#!/usr/bin/env python3
"""Writes and watches coils of unit 1 as an independent Modbus TCP client (pymodbus).

Usage: modbus_coil_client.py PORT. Prints "READY" once connected. Each line of standard input:
"write ADDRESS 0|1" writes the zero-based coil and prints "WROTE", "register ADDRESS VALUE"
writes the zero-based holding register and prints "WROTE"; "wait ADDRESS 0|1 SECONDS"
polls the coil until it holds the value or SECONDS have passed and prints "CO VALUE_READ
ELAPSED_SECONDS". An empty line or end of input ends it. Talks to 127.0.0.1 only. Run it with
/usr/bin/python3: Debian's pymodbus lives there.
"""
import sys
import time

from pymodbus.client import ModbusTcpClient


def main(argv):
    client = ModbusTcpClient("127.0.0.1", port=int(argv[1]))
    if not client.connect():
        print("FAILED", flush=True)
        return 1
    print("READY", flush=True)
    for line in sys.stdin:
        parts = line.split()
        if len(parts) == 3 and parts[0] == "write":
            client.write_coil(int(parts[1]), parts[2] == "1", slave=1)
            print("WROTE", flush=True)
        elif len(parts) == 3 and parts[0] == "register":
            client.write_register(int(parts[1]), int(parts[2]), slave=1)
            print("WROTE", flush=True)
        elif len(parts) == 4 and parts[0] == "wait":
            address, wanted = int(parts[1]), parts[2] == "1"
            start = time.monotonic()
            deadline = start + float(parts[3])
            value = None
            while True:
                reply = client.read_coils(address, 1, slave=1)
                if not reply.isError():
                    value = bool(reply.bits[0])
                if value == wanted or time.monotonic() >= deadline:
                    break
                time.sleep(0.01)
            print("CO", int(bool(value)), "%.3f" % (time.monotonic() - start), flush=True)
        else:
            break
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
