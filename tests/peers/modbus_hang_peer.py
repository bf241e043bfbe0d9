"""A Modbus TCP device on 127.0.0.1 that can hang with its connections open, or leave single units
unanswered, for tests that watch a program against it from outside.

    modbus_hang_peer.py [PORT]        PORT 0 (the default) lets the system pick

Every unit id is served from one memory: holding and input registers i hold i, coils and discrete
inputs start 0; writes (function codes 5, 6, 15, 16) are kept. Lines on standard input:
    hang          no request is answered from now on (each is read and dropped); the connections stay open
    hangw         as hang, from the next write request on (that write is dropped too)
    live          requests are answered again
    mute UNIT     requests to UNIT are read and dropped
    unmute UNIT   UNIT is answered again
Lines on standard output, each flushed, with the time of time.monotonic() (the clock a C++ test
reads as std::chrono::steady_clock):
    READY <port>
    ACK <command> <t>                      once a command is in force
    ASK <unit> <function> <address> <t>    a request that is answered
    DROP <unit> <function> <address> <t>   a request that is not
    WRITE <unit> <function> <address> <value> <t>   a write that is answered, after ASK
"""
import socket
import struct
import sys
import threading
import time

lock = threading.Lock()
hung = False
hang_at_write = False
muted = set()
registers = {}
bits = {}
out_lock = threading.Lock()


def emit(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def answer(unit, function, body):
    """The reply's PDU for a request's PDU body, and what a write changed."""
    if function in (1, 2):
        start, count = struct.unpack(">HH", body[:4])
        values = [bits.get((function, start + i), 0) for i in range(count)]
        packed = bytearray((count + 7) // 8)
        for i, v in enumerate(values):
            if v:
                packed[i // 8] |= 1 << (i % 8)
        return bytes([function, len(packed)]) + bytes(packed), None
    if function in (3, 4):
        start, count = struct.unpack(">HH", body[:4])
        words = [registers.get((function, start + i), (start + i) & 0xFFFF) for i in range(count)]
        return bytes([function, 2 * count]) + b"".join(struct.pack(">H", w) for w in words), None
    if function == 5:
        address, value = struct.unpack(">HH", body[:4])
        bits[(1, address)] = 1 if value == 0xFF00 else 0
        return bytes([function]) + body[:4], (address, bits[(1, address)])
    if function == 6:
        address, value = struct.unpack(">HH", body[:4])
        registers[(3, address)] = value
        return bytes([function]) + body[:4], (address, value)
    if function == 15:
        address, count = struct.unpack(">HH", body[:4])
        data = body[5:]
        for i in range(count):
            bits[(1, address + i)] = (data[i // 8] >> (i % 8)) & 1
        return bytes([function]) + body[:4], (address, bits[(1, address)])
    if function == 16:
        address, count = struct.unpack(">HH", body[:4])
        for i in range(count):
            registers[(3, address + i)] = struct.unpack(">H", body[5 + 2 * i:7 + 2 * i])[0]
        return bytes([function]) + body[:4], (address, registers[(3, address)])
    return bytes([function | 0x80, 1]), None


def serve(conn):
    global hung, hang_at_write
    try:
        while True:
            header = recv_exact(conn, 7)
            if header is None:
                return
            tid, proto, length, unit = struct.unpack(">HHHB", header)
            pdu = recv_exact(conn, length - 1)
            if pdu is None:
                return
            function, body = pdu[0], pdu[1:]
            address = struct.unpack(">H", body[:2])[0] if len(body) >= 2 else 0
            now = time.monotonic()
            with lock:
                if hang_at_write and function in (5, 6, 15, 16):
                    hung, hang_at_write = True, False
                silent = hung or unit in muted
                if not silent:
                    reply, written = answer(unit, function, body)
            if silent:
                emit("DROP %d %d %d %.6f" % (unit, function, address, now))
                continue
            emit("ASK %d %d %d %.6f" % (unit, function, address, now))
            if written is not None:
                emit("WRITE %d %d %d %d %.6f" % (unit, function, written[0], written[1], now))
            conn.sendall(struct.pack(">HHHB", tid, proto, len(reply) + 1, unit) + reply)
    except OSError:
        return
    finally:
        conn.close()


def commands():
    global hung, hang_at_write
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        with lock:
            if words[0] == "hang":
                hung = True
            elif words[0] == "hangw":
                hang_at_write = True
            elif words[0] == "live":
                hung = hang_at_write = False
            elif words[0] == "mute":
                muted.add(int(words[1]))
            elif words[0] == "unmute":
                muted.discard(int(words[1]))
        emit("ACK %s %.6f" % (" ".join(words), time.monotonic()))


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    threading.Thread(target=commands, daemon=True).start()
    emit("READY %d" % server.getsockname()[1])
    while True:
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
