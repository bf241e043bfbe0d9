#!/usr/bin/env python3
"""An MJPEG camera on 127.0.0.1: serves the JPEG files given on the command line, in a loop, as
one multipart/x-mixed-replace stream per client (about 15 frames a second). Prints
"READY <port>" once it listens; a port of 0 picks a free one."""
import http.server
import socketserver
import sys
import time

BOUNDARY = "velquorframe"


def main():
    port = int(sys.argv[1])
    frames = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            frames.append(f.read())

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=" + BOUNDARY)
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            i = 0
            try:
                while True:
                    jpeg = frames[i % len(frames)]
                    i += 1
                    self.wfile.write(("--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                                      % (BOUNDARY, len(jpeg))).encode("ascii"))
                    self.wfile.write(jpeg)
                    self.wfile.write(b"\r\n")
                    self.wfile.flush()
                    time.sleep(1.0 / 15)
            except (BrokenPipeError, ConnectionResetError):
                pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", port), Handler)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
