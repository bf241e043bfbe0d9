#!/usr/bin/env python3
"""Reads one holding register of unit 1 as an independent Modbus TCP client (pymodbus).

Usage: modbus_read_hr.py PORT ADDRESS. Prints "READY" once connected; each line "wait VALUE
SECONDS" on standard input polls the zero-based register until it holds VALUE or SECONDS have
passed and prints "HR VALUE_READ". An empty line or end of input ends it. Talks to 127.0.0.1 only.
Run it with /usr/bin/python3: Debian's pymodbus lives there.
"""
import sys
import time

from pymodbus.client import ModbusTcpClient


def main(argv):
    port, address = int(argv[1]), int(argv[2])
    client = ModbusTcpClient("127.0.0.1", port=port)
    if not client.connect():
        print("FAILED", flush=True)
        return 1
    print("READY", flush=True)
    for line in sys.stdin:
        parts = line.split()
        if len(parts) != 3 or parts[0] != "wait":
            break
        wanted, deadline = int(parts[1]), time.monotonic() + float(parts[2])
        value = None
        while True:
            reply = client.read_holding_registers(address, 1, slave=1)
            if not reply.isError():
                value = reply.registers[0]
            if value == wanted or time.monotonic() >= deadline:
                break
            time.sleep(0.02)
        print("HR", value, flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
