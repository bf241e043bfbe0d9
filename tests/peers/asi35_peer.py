#!/usr/bin/python3
"""A fake Pfeiffer ASI 35 leak detector on 127.0.0.1 (standard library only).

Prints "READY <port>" once listening. Every command it receives (up to CR) is printed as
"CMD <hex of its bytes>". Standard input sets answers, one line each, acknowledged with "OK":
  set <command-hex> <value-hex or -> <ack-hex or -> <ack delay ms>
A value of "-" sends the ack byte alone; an ack of "-" sends none. A command without an answer
gets a bare NAK (0x15). "close" drops the current connection.
"""
import socket
import sys
import threading
import time

answers = {}
lock = threading.Lock()
current = []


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
                print("CMD " + cmd.hex(), flush=True)
                with lock:
                    value, ack, delay = answers.get(cmd, (None, b"\x15", 0))
                try:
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
        with lock:
            current[:] = [conn]
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    threading.Thread(target=accept_loop, args=(srv,), daemon=True).start()
    print("READY %d" % srv.getsockname()[1], flush=True)
    for line in sys.stdin:
        parts = line.split()
        if parts and parts[0] == "set" and len(parts) == 5:
            value = None if parts[2] == "-" else bytes.fromhex(parts[2])
            ack = None if parts[3] == "-" else bytes.fromhex(parts[3])
            with lock:
                answers[bytes.fromhex(parts[1])] = (value, ack, int(parts[4]))
        elif parts == ["close"]:
            with lock:
                for c in current:
                    try:
                        c.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
        print("OK", flush=True)


if __name__ == "__main__":
    main()
