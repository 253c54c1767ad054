#!/usr/bin/python3
"""An HTTP (or, with --cert, HTTPS) server for the WinINet client tests.
Listens on 127.0.0.1, port chosen by the system, and prints
"READY port=<port>" once it accepts connections. Paths:
  /status/N           status N, body "status N"
  /auth/...           401 with "WWW-Authenticate: Basic realm=\"korda\"" (or,
                      under /auth/long, a challenge of 3000 characters) until
                      an Authorization header comes; then 200 with the body
                      "authorized: <its value>"
  /body?n=N           200 with N bytes: byte i is (i * 7) % 251
  /echo...            200, body: the request target as received, then one
                      "name: value" line per request header
  /redirect/K         302 to /redirect/K-1; /redirect/0 goes to /echo/landed
  /loop               302 to /loop, for ever
  /silent...          reads the request and never answers
  /big, /big-chunked  17 MB, with a Content-Length or chunked
Every request target is appended to --record when given.

Usage: wininet_http_server.py [--cert server.pem] [--record FILE]
"""
import argparse
import http.server
import socketserver
import ssl
import sys
import threading
import time

BIG = 17 * 1024 * 1024


def pattern(n):
    return bytes((i * 7) % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.server.record:
            with self.server.record_lock, open(self.server.record, "a") as f:
                f.write(self.path + "\n")
        path, _, query = self.path.partition("?")
        if path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.reply(code, b"status %d" % code)
        elif path.startswith("/auth/"):
            given = self.headers.get("Authorization")
            if given is None:
                challenge = 'Basic realm="korda"'
                if path.startswith("/auth/long"):
                    challenge = 'Digest realm="' + "r" * 3000 + '", nonce="n"'
                self.reply(401, b"denied", [("WWW-Authenticate", challenge)])
            else:
                self.reply(200, b"authorized: " + given.encode())
        elif path == "/body":
            n = int(query.partition("=")[2])
            self.reply(200, pattern(n), [("Content-Type", "application/octet-stream")])
        elif path.startswith("/echo"):
            lines = [self.path] + ["%s: %s" % (k, v) for k, v in self.headers.items()]
            self.reply(200, ("\n".join(lines) + "\n").encode("latin-1"))
        elif path.startswith("/redirect/"):
            k = int(path[len("/redirect/"):])
            target = "/redirect/%d" % (k - 1) if k > 0 else "/echo/landed"
            self.reply(302, b"", [("Location", target)])
        elif path == "/loop":
            self.reply(302, b"", [("Location", "/loop")])
        elif path.startswith("/silent"):
            time.sleep(600)
        elif path == "/big":
            self.send_response(200)
            self.send_header("Content-Length", str(BIG))
            self.end_headers()
            chunk = b"x" * 65536
            for _ in range(BIG // len(chunk)):
                self.wfile.write(chunk)
        elif path == "/big-chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"x" * 65536
            for _ in range(BIG // len(chunk)):
                self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.reply(404, b"not found")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--record")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.record = args.record
    server.record_lock = threading.Lock()
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY port=%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except (BrokenPipeError, ConnectionResetError):
        pass


if __name__ == "__main__":
    sys.exit(main())
