#!/usr/bin/python3
"""A small SQL Server stand-in speaking TDS 7.4 on 127.0.0.1, for the SQL client's tests.

    tds_sim.py [--port N] [--rules FILE] [--log FILE] [--user U --password P] [--ssrp INSTANCE]

It prints "PORT <n>" once it listens (port 0 picks a free one). PRELOGIN offers no encryption;
LOGIN7 is checked against --user/--password (none given: any login) and answered with LOGINACK
or ERROR 18456. SQLBatch and RPC sp_executesql (by name or ProcID 10) are matched against the
rules; every request is written to the log as one JSON line.

Rule file: {"rules": [rule, ...]}, tried in order, the first whose "match" (a regular
expression searched in the statement, case-insensitive) hits wins. A rule may hold
  "columns": [{"name": "id", "type": "int"}, ...]   result set; types: int, bigint, smallint,
        tinyint, float, real, bit, nvarchar, decimal(p,s), datetime, date, time, datetime2,
        uniqueidentifier, varbinary
  "rows": [[...], ...]              values of the rows (null for NULL)
  "generate": {"rows": N}           N rows made from "rows"[0] (ints grow by the row number)
  "count": n                        rows affected (DONE_COUNT), without a result set
  "error": {"number": n, "message": "...", "class": 16}
  "info": {"number": n, "message": "...", "class": 0}   sent before the result
  "delay": seconds                  wait before answering (an ATTENTION ends the wait)
  "drop": true                      close the connection instead of answering
"hang_login": true at the top level keeps every LOGIN7 unanswered.
A statement no rule matches gets an empty DONE.
"""
import argparse
import json
import re
import select
import socket
import struct
import sys
import threading
import time
import uuid
from datetime import date, datetime, timedelta
from decimal import Decimal

PKT_BATCH, PKT_RPC, PKT_REPLY, PKT_ATTN, PKT_LOGIN7, PKT_PRELOGIN = 0x01, 0x03, 0x04, 0x06, 0x10, 0x12
PACKET_SIZE = 4096
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])

DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x01, 0x02, 0x10, 0x20


class Dropped(Exception):
    pass


# ---- wire helpers ---------------------------------------------------------------------------------

def ucs2(text):
    return text.encode("utf-16-le")


def b_varchar(text):
    data = ucs2(text)
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = ucs2(text)
    return struct.pack("<H", len(data) // 2) + data


class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("message ends early")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def b_varchar(self):
        return self.take(self.u8() * 2).decode("utf-16-le")

    def at_end(self):
        return self.pos >= len(self.data)


# ---- column types of result sets ------------------------------------------------------------------

def type_info(spec):
    """TYPE_INFO bytes of one result column type."""
    t = spec.lower()
    fixed = {"int": (0x26, 4), "bigint": (0x26, 8), "smallint": (0x26, 2), "tinyint": (0x26, 1),
             "float": (0x6D, 8), "real": (0x6D, 4), "bit": (0x68, 1), "datetime": (0x6F, 8),
             "uniqueidentifier": (0x24, 16)}
    if t in fixed:
        code, size = fixed[t]
        return bytes([code, size])
    if t == "nvarchar":
        return bytes([0xE7]) + struct.pack("<H", 8000) + COLLATION
    if t == "varbinary":
        return bytes([0xA5]) + struct.pack("<H", 8000)
    if t == "date":
        return bytes([0x28])
    if t == "time":
        return bytes([0x29, 7])
    if t == "datetime2":
        return bytes([0x2A, 7])
    m = re.fullmatch(r"decimal\((\d+),(\d+)\)", t.replace(" ", ""))
    if m:
        return bytes([0x6A, 17, int(m.group(1)), int(m.group(2))])
    raise ValueError("unknown column type " + spec)


def encode_value(spec, value):
    """The value bytes of one column of a ROW (None gives the type's NULL form)."""
    t = spec.lower().replace(" ", "")
    if t in ("int", "bigint", "smallint", "tinyint", "float", "real", "bit", "datetime", "uniqueidentifier"):
        if value is None:
            return b"\x00"
        if t == "int":
            return b"\x04" + struct.pack("<i", value)
        if t == "bigint":
            return b"\x08" + struct.pack("<q", value)
        if t == "smallint":
            return b"\x02" + struct.pack("<h", value)
        if t == "tinyint":
            return b"\x01" + struct.pack("<B", value)
        if t == "float":
            return b"\x08" + struct.pack("<d", value)
        if t == "real":
            return b"\x04" + struct.pack("<f", value)
        if t == "bit":
            return b"\x01" + bytes([1 if value else 0])
        if t == "datetime":
            dt = datetime.fromisoformat(value)
            days = (dt.date() - date(1900, 1, 1)).days
            secs = dt.hour * 3600 + dt.minute * 60 + dt.second + dt.microsecond / 1e6
            return b"\x08" + struct.pack("<iI", days, round(secs * 300))
        return b"\x10" + uuid.UUID(value).bytes_le
    if t == "nvarchar":
        if value is None:
            return b"\xff\xff"
        data = ucs2(value)
        return struct.pack("<H", len(data)) + data
    if t == "varbinary":
        if value is None:
            return b"\xff\xff"
        data = bytes.fromhex(value)
        return struct.pack("<H", len(data)) + data
    if t == "date":
        if value is None:
            return b"\x00"
        return b"\x03" + struct.pack("<I", (date.fromisoformat(value) - date(1, 1, 1)).days)[:3]
    if t in ("time", "datetime2"):
        if value is None:
            return b"\x00"
        dt = datetime.fromisoformat(value if t == "datetime2" else "2000-01-01T" + value)
        ticks = ((dt.hour * 3600 + dt.minute * 60 + dt.second) * 10**6 + dt.microsecond) * 10
        body = ticks.to_bytes(5, "little")
        if t == "datetime2":
            body += struct.pack("<I", (dt.date() - date(1, 1, 1)).days)[:3]
        return bytes([len(body)]) + body
    m = re.fullmatch(r"decimal\((\d+),(\d+)\)", t)
    if m:
        if value is None:
            return b"\x00"
        scale = int(m.group(2))
        d = Decimal(str(value))
        n = int(abs(d) * (Decimal(10) ** scale))
        return b"\x11" + bytes([0 if d < 0 else 1]) + n.to_bytes(16, "little")
    raise ValueError("unknown column type " + spec)


# ---- tokens ---------------------------------------------------------------------------------------

def done(token, status, count=0, curcmd=0xC1):
    return bytes([token]) + struct.pack("<HHQ", status, curcmd, count)


def message_token(token, number, text, cls, state=1):
    body = struct.pack("<iBB", number, state, cls) + us_varchar(text) + b_varchar("TDSSIM") + b_varchar("")
    body += struct.pack("<i", 1)
    return bytes([token]) + struct.pack("<H", len(body)) + body


def env_change(kind, new, old=b""):
    body = bytes([kind]) + new + old
    return b"\xE3" + struct.pack("<H", len(body)) + body


def result_tokens(columns, rows):
    out = bytearray(b"\x81" + struct.pack("<H", len(columns)))
    for col in columns:
        out += struct.pack("<IH", 0, 0x0009) + type_info(col["type"]) + b_varchar(col["name"])
    for row in rows:
        if any(v is None for v in row):
            bitmap = bytearray((len(columns) + 7) // 8)
            body = bytearray()
            for i, (col, v) in enumerate(zip(columns, row)):
                if v is None:
                    bitmap[i // 8] |= 1 << (i % 8)
                else:
                    body += encode_value(col["type"], v)
            out += b"\xD2" + bitmap + body
        else:
            out += b"\xD1" + b"".join(encode_value(c["type"], v) for c, v in zip(columns, row))
    return bytes(out)


# ---- requests -------------------------------------------------------------------------------------

def skip_all_headers(r):
    total = struct.unpack("<I", r.data[r.pos:r.pos + 4])[0]
    r.take(total)


def read_param_value(r):
    """(declared type name, value as JSON) of one RPC parameter, TYPE_INFO and data."""
    code = r.u8()
    if code == 0xE7 or code == 0xEF:  # NVARCHAR / NCHAR
        maxlen = r.u16()
        r.take(5)
        if maxlen == 0xFFFF:
            return "nvarchar(max)", read_plp(r)
        n = r.u16()
        return "nvarchar", None if n == 0xFFFF else r.take(n).decode("utf-16-le")
    if code in (0xA7, 0xAF):  # VARCHAR / CHAR
        maxlen = r.u16()
        r.take(5)
        if maxlen == 0xFFFF:
            v = read_plp(r, text=False)
            return "varchar(max)", None if v is None else v.decode("latin-1")
        n = r.u16()
        return "varchar", None if n == 0xFFFF else r.take(n).decode("latin-1")
    if code in (0x63, 0x23):  # NTEXT / TEXT
        r.u32()
        r.take(5)
        n = r.u32()
        if n == 0xFFFFFFFF:
            return "ntext" if code == 0x63 else "text", None
        data = r.take(n)
        return ("ntext", data.decode("utf-16-le")) if code == 0x63 else ("text", data.decode("latin-1"))
    if code == 0x26:  # INTN
        r.u8()
        n = r.u8()
        if n == 0:
            return "intn", None
        return {1: "tinyint", 2: "smallint", 4: "int", 8: "bigint"}[n], int.from_bytes(r.take(n), "little", signed=n != 1)
    if code == 0x6D:  # FLTN
        r.u8()
        n = r.u8()
        if n == 0:
            return "fltn", None
        return ("float", struct.unpack("<d", r.take(8))[0]) if n == 8 else ("real", struct.unpack("<f", r.take(4))[0])
    if code == 0x68:  # BITN
        r.u8()
        n = r.u8()
        return "bit", None if n == 0 else bool(r.take(n)[0])
    fixed = {0x38: ("int", 4), 0x7F: ("bigint", 8), 0x3E: ("float", 8), 0x32: ("bit", 1)}
    if code in fixed:
        name, n = fixed[code]
        data = r.take(n)
        if name == "float":
            return name, struct.unpack("<d", data)[0]
        if name == "bit":
            return name, bool(data[0])
        return name, int.from_bytes(data, "little", signed=True)
    if code == 0x1F:
        return "null", None
    raise ValueError("parameter type 0x%02x not understood" % code)


def read_plp(r, text=True):
    total = struct.unpack("<Q", r.take(8))[0]
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    data = bytearray()
    while True:
        n = r.u32()
        if n == 0:
            break
        data += r.take(n)
    return data.decode("utf-16-le") if text else bytes(data)


def parse_rpc(payload):
    r = Reader(payload)
    skip_all_headers(r)
    n = r.u16()
    proc = "id:%d" % r.u16() if n == 0xFFFF else r.take(n * 2).decode("utf-16-le")
    r.u16()  # option flags
    params = []
    while not r.at_end():
        if r.data[r.pos] in (0x80, 0xFF):  # batch separators
            r.take(1)
            continue
        name = r.b_varchar()
        status = r.u8()
        kind, value = read_param_value(r)
        params.append({"name": name, "status": status, "type": kind, "value": value})
    return proc, params


def parse_login7(payload):
    r = Reader(payload)

    def field(offset_at):
        off, length = struct.unpack("<HH", payload[offset_at:offset_at + 4])
        return payload[off:off + length * 2]

    r.take(4)
    tds_version = struct.unpack("<I", payload[4:8])[0]
    packet_size = struct.unpack("<I", payload[8:12])[0]
    flags2 = payload[25]
    raw_password = field(44)
    password = bytes((((b ^ 0xA5) << 4) & 0xF0) | ((b ^ 0xA5) >> 4) for b in raw_password)
    sspi_off, sspi_len = struct.unpack("<HH", payload[78:82])
    return {
        "tds_version": "%08x" % tds_version,
        "packet_size": packet_size,
        "host": field(36).decode("utf-16-le"),
        "user": field(40).decode("utf-16-le"),
        "password_len": len(raw_password) // 2,
        "password": password.decode("utf-16-le", "replace"),
        "app": field(48).decode("utf-16-le"),
        "server": field(52).decode("utf-16-le"),
        "library": field(60).decode("utf-16-le"),
        "language": field(64).decode("utf-16-le"),
        "database": field(68).decode("utf-16-le"),
        "integrated": bool(flags2 & 0x80),
        "sspi_len": sspi_len,
    }


# ---- one connection -------------------------------------------------------------------------------

class Session:
    def __init__(self, server, sock):
        self.server, self.sock = server, sock
        self.inbox = bytearray()
        self.database = "master"
        self.attention_seen = False

    def read_packet(self):
        while len(self.inbox) < 8 or len(self.inbox) < struct.unpack(">H", self.inbox[2:4])[0]:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Dropped()
            self.inbox += chunk
        length = struct.unpack(">H", self.inbox[2:4])[0]
        packet = bytes(self.inbox[:length])
        del self.inbox[:length]
        return packet[0], packet[1], packet[8:]

    def read_message(self):
        kind, status, body = self.read_packet()
        data = bytearray(body)
        packets = 1
        while not status & 0x01:
            k2, status, body = self.read_packet()
            if k2 == PKT_ATTN:
                return PKT_ATTN, b"", packets
            data += body
            packets += 1
        return kind, bytes(data), packets

    def send(self, payload, kind=PKT_REPLY):
        chunk = PACKET_SIZE - 8
        pieces = [payload[i:i + chunk] for i in range(0, len(payload), chunk)] or [b""]
        out = bytearray()
        for i, piece in enumerate(pieces):
            last = i == len(pieces) - 1
            out += struct.pack(">BBHHBB", kind, 1 if last else 0, len(piece) + 8, 0, (i + 1) % 256, 0) + piece
        self.sock.sendall(out)

    def serve(self):
        try:
            while True:
                kind, payload, packets = self.read_message()
                entry = {"kind": "", "packets": packets, "hex": payload.hex()}
                if kind == PKT_PRELOGIN:
                    entry["kind"] = "prelogin"
                    self.server.log(entry)
                    self.send(self.prelogin_reply())
                elif kind == PKT_LOGIN7:
                    self.login(payload, entry)
                elif kind == PKT_BATCH:
                    r = Reader(payload)
                    skip_all_headers(r)
                    text = payload[r.pos:].decode("utf-16-le")
                    entry.update(kind="batch", statement=text)
                    self.server.log(entry)
                    self.answer(text, rpc=False)
                elif kind == PKT_RPC:
                    self.rpc(payload, entry)
                elif kind == PKT_ATTN:
                    entry["kind"] = "attention"
                    self.server.log(entry)
                    self.send(done(0xFD, DONE_ATTN))
                else:
                    entry["kind"] = "unknown-%d" % kind
                    self.server.log(entry)
                    return
        except (Dropped, ConnectionError, OSError):
            pass
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    def prelogin_reply(self):
        options = [(0x00, bytes([15, 0, 0x07, 0xD0, 0, 0])), (0x01, b"\x02"), (0x02, b"\x00"), (0x03, b""), (0x04, b"\x00")]
        head_len = 5 * len(options) + 1
        head, body = bytearray(), bytearray()
        for code, data in options:
            head += struct.pack(">BHH", code, head_len + len(body), len(data))
            body += data
        return bytes(head) + b"\xFF" + bytes(body)

    def login(self, payload, entry):
        info = parse_login7(payload)
        entry.update(kind="login", **info)
        self.server.log(entry)
        if self.server.rules.get("hang_login"):
            while self.sock.recv(4096):
                pass
            raise Dropped()
        want_user, want_password = self.server.user, self.server.password
        if want_user is not None and (info["user"] != want_user or info["password"] != want_password):
            msg = message_token(0xAA, 18456, "Login failed for user '%s'." % info["user"], 14)
            self.send(msg + done(0xFD, DONE_ERROR))
            return
        if info["database"]:
            self.database = info["database"]
        out = bytearray()
        out += env_change(1, b_varchar(self.database), b_varchar("master"))
        out += env_change(7, bytes([5]) + COLLATION, b"\x00")
        out += env_change(4, b_varchar(str(PACKET_SIZE)), b_varchar("4096"))
        ack = bytes([1]) + bytes([0x74, 0x00, 0x00, 0x04]) + b_varchar("Microsoft SQL Server") + bytes([15, 0, 0x07, 0xD0])
        out += b"\xAD" + struct.pack("<H", len(ack)) + ack
        out += done(0xFD, 0)
        self.send(bytes(out))

    def rpc(self, payload, entry):
        proc, params = parse_rpc(payload)
        entry.update(kind="rpc", proc=proc, params=params)
        is_executesql = proc in ("id:10",) or proc.lower() in ("sp_executesql", "dbo.sp_executesql")
        if is_executesql and len(params) >= 1:
            entry["statement"] = params[0]["value"]
            entry["statement_type"] = params[0]["type"]
            if len(params) >= 2:
                entry["declaration"] = params[1]["value"]
            entry["values"] = [{"name": p["name"], "type": p["type"], "value": p["value"]} for p in params[2:]]
        self.server.log(entry)
        self.answer(entry.get("statement") or "", rpc=True)

    def wait(self, seconds):
        """Sleep, but stop at an ATTENTION; True when one came."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                kind, _, _ = self.read_packet()
                if kind == PKT_ATTN:
                    self.server.log({"kind": "attention"})
                    return True

    def answer(self, statement, rpc):
        rule = self.server.find_rule(statement)
        out = bytearray()
        if rule.get("delay"):
            if self.wait(float(rule["delay"])):
                self.send(done(0xFD, DONE_ATTN))
                return
        if rule.get("drop"):
            raise Dropped()
        if rule.get("info"):
            i = rule["info"]
            out += message_token(0xAB, int(i.get("number", 5701)), i.get("message", ""), int(i.get("class", 0)))
        final = 0xFE if rpc else 0xFD
        inner = 0xFF if rpc else 0xFD
        if rule.get("error"):
            e = rule["error"]
            out += message_token(0xAA, int(e.get("number", 50000)), e.get("message", "error"), int(e.get("class", 16)))
            out += done(inner, DONE_ERROR | (DONE_MORE if rpc else 0))
            if rpc:
                out += b"\x79" + struct.pack("<i", 0) + done(final, DONE_ERROR)
            self.send(bytes(out))
            return
        if "columns" in rule:
            rows = rule.get("rows", [])
            if "generate" in rule:
                template = rows[0]
                rows = [[v + n if isinstance(v, int) and not isinstance(v, bool) else v for v in template]
                        for n in range(int(rule["generate"]["rows"]))]
            if rule.get("server_info"):
                rows = [[("TDSSIM" if v == "@@SERVERNAME" else self.database if v == "DB_NAME()" else v) for v in r]
                        for r in rows]
            out += result_tokens(rule["columns"], rows)
            out += done(inner, DONE_COUNT | (DONE_MORE if rpc else 0), len(rows))
        elif "count" in rule:
            out += done(inner, DONE_COUNT | (DONE_MORE if rpc else 0), int(rule["count"]))
        elif rpc:
            out += done(inner, DONE_MORE)
        else:
            out += done(0xFD, 0)
        if rpc:
            out += b"\x79" + struct.pack("<i", 0) + done(final, 0)
        self.send(bytes(out))


# ---- the server -----------------------------------------------------------------------------------

SERVER_INFO_RULE = {
    "match": r"@@SERVERNAME",
    "columns": [{"name": "server", "type": "nvarchar"}, {"name": "db", "type": "nvarchar"},
                {"name": "version", "type": "nvarchar"}],
    "rows": [["@@SERVERNAME", "DB_NAME()", "Microsoft SQL Server 2019 (TDS simulator)"]],
    "server_info": True,
}


class Server:
    def __init__(self, args):
        self.user, self.password = args.user, args.password
        self.rules = {}
        if args.rules:
            with open(args.rules, encoding="utf-8") as f:
                self.rules = json.load(f)
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self.log_lock = threading.Lock()

    def find_rule(self, statement):
        for rule in self.rules.get("rules", []) + [SERVER_INFO_RULE]:
            if re.search(rule.get("match", ""), statement, re.IGNORECASE | re.DOTALL):
                return rule
        return {}

    def log(self, entry):
        if self.log_file is None:
            return
        with self.log_lock:
            self.log_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.log_file.flush()


def serve_ssrp(instance, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 1434))
    while True:
        data, peer = sock.recvfrom(4096)
        if not data or data[0] not in (0x02, 0x03, 0x04):
            continue
        asked = data[1:].split(b"\x00")[0].decode("latin-1")
        if data[0] == 0x04 and asked.upper() != instance.upper():
            continue
        text = "ServerName;TDSSIM;InstanceName;%s;IsClustered;No;Version;15.0.2000.5;tcp;%d;;" % (instance, port)
        body = text.encode("latin-1")
        sock.sendto(b"\x05" + struct.pack("<H", len(body)) + body, peer)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--rules")
    p.add_argument("--log")
    p.add_argument("--user")
    p.add_argument("--password", default="")
    p.add_argument("--ssrp")
    args = p.parse_args()
    server = Server(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    port = listener.getsockname()[1]
    if args.ssrp:
        threading.Thread(target=serve_ssrp, args=(args.ssrp, port), daemon=True).start()
    print("PORT %d" % port, flush=True)
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=Session(server, sock).serve, daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
