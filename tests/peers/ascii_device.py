"""A text device for the ASCII-over-TCP tests, on 127.0.0.1 only (python3 standard library).

    ascii_device.py listen
        A code reader that listens: a data port and a command port, both picked by the system.
        Prints "READY <data_port> <command_port>". A line "send TEXT" on standard input sends
        TEXT and CR on the newest data connection. Each CR-terminated command that arrives on the
        command port is printed as "CMD <command>" and answered "OK,<command>" CR; the command
        port holds one connection at a time and closes any other at once, as such devices do.
        A closed command connection prints "CMDCLOSED". Ends when standard input closes.

    ascii_device.py dial PORT SOURCE TEXT...
        A code reader that dials 127.0.0.1:PORT from the local address SOURCE (127.0.0.x), sends
        each TEXT and CR, prints "SENT", then prints "CLOSED" once the other side closes.
"""
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((HOST, 0))
    s.listen(4)
    return s


def serve_data(server, conns):
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        conns.append(conn)


def serve_commands(server):
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        held = {"busy": True}

        def refuse_others():
            while held["busy"]:
                try:
                    server.settimeout(0.05)
                    other, _ = server.accept()
                    other.close()
                except socket.timeout:
                    continue
                except OSError:
                    return
            server.settimeout(None)

        guard = threading.Thread(target=refuse_others, daemon=True)
        guard.start()
        buf = b""
        while True:
            try:
                data = conn.recv(4096)
            except OSError:
                data = b""
            if not data:
                break
            buf += data
            while b"\r" in buf:
                command, buf = buf.split(b"\r", 1)
                text = command.decode("ascii", "replace")
                say("CMD " + text)
                conn.sendall(("OK," + text + "\r").encode("ascii", "replace"))
        conn.close()
        held["busy"] = False
        guard.join()
        say("CMDCLOSED")


def listen_mode():
    data_server = listener()
    cmd_server = listener()
    conns = []
    threading.Thread(target=serve_data, args=(data_server, conns), daemon=True).start()
    threading.Thread(target=serve_commands, args=(cmd_server,), daemon=True).start()
    say("READY %d %d" % (data_server.getsockname()[1], cmd_server.getsockname()[1]))
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line.startswith("send "):
            # The driver sees its link as soon as the kernel takes the connection; the accept
            # thread may not have it yet on a busy machine.
            deadline = time.monotonic() + 10
            while not conns and time.monotonic() < deadline:
                time.sleep(0.01)
            if not conns:
                continue
            conns[-1].sendall(line[5:].encode("ascii", "replace") + b"\r")
            say("SENT")
    data_server.close()
    cmd_server.close()


def dial_mode(port, source, texts):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.connect((HOST, port))
    for text in texts:
        s.sendall(text.encode("ascii", "replace") + b"\r")
    say("SENT")
    s.settimeout(10)
    try:
        while s.recv(4096):
            pass
    except OSError:
        pass
    say("CLOSED")


if __name__ == "__main__":
    if sys.argv[1] == "listen":
        listen_mode()
    elif sys.argv[1] == "dial":
        dial_mode(int(sys.argv[2]), sys.argv[3], sys.argv[4:])
    else:
        sys.exit("usage: ascii_device.py listen | dial PORT SOURCE TEXT...")
