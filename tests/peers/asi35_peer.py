#!/usr/bin/python3
"""A fake Pfeiffer ASI 35 leak detector on 127.0.0.1 (standard library only).

Prints "READY <port>" once listening and "CONN" for every connection it accepts. Every command
it receives (up to CR) is printed as "CMD <hex of its bytes>". Standard input sets answers, one
line each, acknowledged with "OK":
  set <command-hex> <value-hex or -> <ack-hex or -> <ack delay ms> [<reply delay ms>]
A value of "-" sends the ack byte alone; an ack of "-" sends none. A command without an answer
gets a bare NAK (0x15). A reply delay holds the whole answer back, as a busy detector does; the
connection answers its commands in order, so later commands wait behind it. "close" drops the
current connection. "default <ack-hex>" gives every command without an answer that ack instead of
the NAK; "late <ms>" holds every answer back that much more.
"""
import socket
import sys
import threading
import time

answers = {}
fallback = [b"\x15"]  # the ack of a command without an answer
late_ms = [0]
lock = threading.Lock()
current = []
out_lock = threading.Lock()


def out(line):
    # One write per line, under a lock: print() from several threads can splice lines together.
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def serve(conn):
    buf = b""
    with conn:
        while True:
            try:
                data = conn.recv(4096)
            except OSError:
                return
            if not data:
                return
            buf += data
            while b"\r" in buf:
                cmd, buf = buf.split(b"\r", 1)
                out("CMD " + cmd.hex())
                with lock:
                    value, ack, delay, reply_delay = answers.get(cmd, (None, fallback[0], 0, 0))
                    reply_delay += late_ms[0]
                try:
                    if reply_delay:
                        time.sleep(reply_delay / 1000.0)
                    if value is not None:
                        conn.sendall(value + b"\r")
                    if ack is not None:
                        if delay:
                            time.sleep(delay / 1000.0)
                        conn.sendall(ack)
                except OSError:
                    return


def accept_loop(srv):
    while True:
        conn, _ = srv.accept()
        out("CONN")
        with lock:
            current[:] = [conn]
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    threading.Thread(target=accept_loop, args=(srv,), daemon=True).start()
    out("READY %d" % srv.getsockname()[1])
    for line in sys.stdin:
        parts = line.split()
        if parts and parts[0] == "set" and len(parts) in (5, 6):
            value = None if parts[2] == "-" else bytes.fromhex(parts[2])
            ack = None if parts[3] == "-" else bytes.fromhex(parts[3])
            with lock:
                reply_delay = int(parts[5]) if len(parts) == 6 else 0
                answers[bytes.fromhex(parts[1])] = (value, ack, int(parts[4]), reply_delay)
        elif len(parts) == 2 and parts[0] == "default":
            with lock:
                fallback[0] = bytes.fromhex(parts[1])
        elif len(parts) == 2 and parts[0] == "late":
            with lock:
                late_ms[0] = int(parts[1])
        elif parts == ["close"]:
            with lock:
                for c in current:
                    try:
                        c.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
        out("OK")


if __name__ == "__main__":
    main()
