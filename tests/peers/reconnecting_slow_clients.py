#!/usr/bin/env python3
"""A misbehaving local program: it keeps slow connections to an HTTP server on 127.0.0.1 and opens
each one again as soon as the server cuts it.

usage: reconnecting_slow_clients.py PORT COUNT KIND... [--header "Name: value"] [--post PATH]

COUNT connections of each KIND:
  ws    a WebSocket on /ws that reads what it is sent and dribbles one byte of a frame every 2 s
  post  a POST to PATH (default /tags) whose body trickles one byte a second
  half  a GET whose header trickles one byte a second
  idle  a keep-alive GET whose answer is read, then nothing more
  wsnr    a WebSocket on /ws that reads nothing of what it is sent (a 4 KiB receive buffer)
  wsslow  a WebSocket on /ws that reads 64 bytes a second (a 4 KiB receive buffer)
  silent  a connection that sends nothing
  getnr   a keep-alive GET /tags whose answer is not read (a 4 KiB receive buffer)
  getslow a keep-alive GET /tags whose answer is read 64 bytes a second (a 4 KiB receive buffer)
A client that reads nothing learns of its cut only from its connection's state: it looks every
second.
Each request carries the --header lines. Prints "READY" once each connection has been opened once.
Every line read from standard input is answered with "REOPENED n", how many connections it has
opened again so far; the end of standard input ends the program."""
import asyncio
import base64
import os
import socket
import sys

args = sys.argv[1:]
extra = ""
post_path = "/tags"
while "--header" in args:
    i = args.index("--header")
    extra += args[i + 1] + "\r\n"
    del args[i:i + 2]
if "--post" in args:
    i = args.index("--post")
    post_path = args[i + 1]
    del args[i:i + 2]
PORT, COUNT, KINDS = int(args[0]), int(args[1]), args[2:]
HOST = f"127.0.0.1:{PORT}"
reopened = 0


async def read_all(reader):
    try:
        while await reader.read(65536):
            pass
    except (ConnectionError, OSError):
        pass


async def trickle(writer, data, every):
    try:
        for b in data:
            writer.write(bytes([b]))
            await writer.drain()
            await asyncio.sleep(every)
    except (ConnectionError, OSError):
        pass


async def read_slowly(reader):
    try:
        while await reader.read(64):
            await asyncio.sleep(1.0)
    except (ConnectionError, OSError):
        pass


async def until_cut(writer):
    # TCP_INFO's first byte is the state: anything but ESTABLISHED means the server closed or reset it.
    sock = writer.get_extra_info("socket")
    try:
        while sock.getsockopt(socket.SOL_TCP, socket.TCP_INFO, 8)[0] == 1:
            await asyncio.sleep(1.0)
    except OSError:
        pass


SMALL = ("wsnr", "wsslow", "getnr", "getslow")


async def one(kind):
    s = socket.socket()
    if kind in SMALL:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setblocking(False)
    try:
        await asyncio.get_running_loop().sock_connect(s, ("127.0.0.1", PORT))
    except BaseException:
        s.close()
        raise
    reader, writer = await asyncio.open_connection(sock=s)
    try:
        if kind in ("wsnr", "wsslow"):
            key = base64.b64encode(os.urandom(16)).decode()
            writer.write((f"GET /ws HTTP/1.1\r\nHost: {HOST}\r\n{extra}Upgrade: websocket\r\nConnection: Upgrade\r\n"
                          f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
            steps = [until_cut(writer)] + ([read_slowly(reader)] if kind == "wsslow" else [])
        elif kind in ("getnr", "getslow"):
            writer.write(f"GET /tags HTTP/1.1\r\nHost: {HOST}\r\n{extra}Connection: keep-alive\r\n\r\n".encode())
            steps = [until_cut(writer)] + ([read_slowly(reader)] if kind == "getslow" else [])
        elif kind == "silent":
            steps = [read_all(reader)]
        elif kind == "ws":
            key = base64.b64encode(os.urandom(16)).decode()
            writer.write((f"GET /ws HTTP/1.1\r\nHost: {HOST}\r\n{extra}Upgrade: websocket\r\nConnection: Upgrade\r\n"
                          f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
            payload = b"x" * 300
            frame = bytes([0x81, 0x80 | 126, len(payload) >> 8, len(payload) & 0xFF]) + b"mask" + payload
            steps = [read_all(reader), trickle(writer, frame, 2.0)]
        elif kind == "post":
            body = b'{"tag": "Count", "value": 1}' + b" " * 300
            writer.write((f"POST {post_path} HTTP/1.1\r\nHost: {HOST}\r\n{extra}Content-Type: application/json\r\n"
                          f"Content-Length: {len(body)}\r\n\r\n").encode())
            steps = [read_all(reader), trickle(writer, body, 1.0)]
        elif kind == "half":
            head = f"GET /tags HTTP/1.1\r\nHost: {HOST}\r\n{extra}X-Pad: {'a' * 300}\r\n\r\n".encode()
            steps = [read_all(reader), trickle(writer, head, 1.0)]
        else:
            writer.write(f"GET /tags HTTP/1.1\r\nHost: {HOST}\r\n{extra}Connection: keep-alive\r\n\r\n".encode())
            steps = [read_all(reader)]
        tasks = [asyncio.ensure_future(s) for s in steps]
        # Cut by the server: its read ends, or its writes fail.
        await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
        for t in tasks:
            t.cancel()
    finally:
        writer.close()


async def keep(kind, started):
    global reopened
    started.append(kind)
    while True:
        try:
            await one(kind)
        except (ConnectionError, OSError):
            await asyncio.sleep(0.02)
        reopened += 1
        await asyncio.sleep(0.02)


async def main():
    started = []
    tasks = []
    for kind in KINDS:
        for _ in range(COUNT):
            tasks.append(asyncio.ensure_future(keep(kind, started)))
    while len(started) < len(tasks):
        await asyncio.sleep(0.05)
    print("READY", flush=True)
    loop = asyncio.get_running_loop()
    ended = loop.create_future()

    def on_line():
        line = sys.stdin.readline()
        if not line:
            if not ended.done():
                ended.set_result(None)
            return
        print(f"REOPENED {reopened}", flush=True)

    loop.add_reader(sys.stdin.fileno(), on_line)
    await ended
    for t in tasks:
        t.cancel()


asyncio.run(main())
