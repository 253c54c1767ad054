#!/usr/bin/python3
"""An event server for tests of eventpoll112 over HTTPS (and plain HTTP).

POST /GetObjects and /GetEvents (any path containing the name) are answered
from files in --dir, read again for every request, so that a test can change
the answers while the poller runs:
  <dir>/GetObjects, <dir>/GetEvents   the body (default: the same bodies as
                                       testvardunserver: one passport, and one
                                       new event per request)
  <dir>/<op>.status                   the HTTP status (default 200)
  <dir>/<op>.redirect                 answer 302 to the URL it holds
  <dir>/<op>.silent                   accept the request and never answer
  <dir>/<op>.close                    close the connection without an answer
  <dir>/<op>.endless                  answer 200 with a chunked body that never ends
  <dir>/<op>.length                   announce this Content-Length and send until the
                                       client leaves
Every request is appended to --record as one JSON line: path, body,
authorization header, and whether a client certificate came.

Usage: vardun_https_server.py --port N --dir D --record F
       [--cert server.pem --ca ca.pem [--require-client-cert]]   (no --cert: plain HTTP)
Listens on 127.0.0.1 only and prints "READY port=<port>".
"""
import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

COUNTER_LOCK = threading.Lock()
COUNTER = [0]

DEFAULT_OBJECTS = (
    '[{"passport": {"object_id": "1","update_date": 1529308740,"object_state": "Active",'
    '"name": "Тестовый объект","addr": "Ивангород","longitude": "34.111","latitude": "52.4777",'
    '"type": "Магазин","phone": "+7 900 111-22-33","pictures": [],'
    '"resp_persons": [{"pers_id": "12","full_name": "Иванов Иван","home_phone": "1",'
    '"work_phone": "2","mobile_phone": "3","position": "Директор"}]}}]')


def default_events():
    with COUNTER_LOCK:
        COUNTER[0] += 1
        n = COUNTER[0]
    return ('[{"object_id":"1","inc_counter":"%d","event_date":"%d","update_date":"1592826619",'
            '"object_state":"active","alarm":"501","status":"101"}]' % (n, int(time.time())))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def read_file(self, name):
        try:
            with open(os.path.join(self.server.answers, name), "rb") as f:
                return f.read()
        except OSError:
            return None

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        op = "GetEvents" if "GetEvents" in self.path else ("GetObjects" if "GetObjects" in self.path else None)
        cert = None
        if isinstance(self.connection, ssl.SSLSocket):
            cert = self.connection.getpeercert()
        with self.server.record_lock:
            with open(self.server.record, "a", encoding="utf-8") as f:
                f.write(json.dumps({"path": self.path, "body": body.decode("utf-8", "replace"),
                                    "authorization": self.headers.get("Authorization", ""),
                                    "client_cert": bool(cert)}) + "\n")
        if op is None:
            self.answer(404, b"not here", "text/plain")
            return
        if self.read_file(op + ".close") is not None:
            self.close_connection = True
            return
        if self.read_file(op + ".silent") is not None:
            time.sleep(3600)
            return
        if self.read_file(op + ".endless") is not None:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.endless(lambda chunk: b"%x\r\n%s\r\n" % (len(chunk), chunk))
            return
        length = self.read_file(op + ".length")
        if length is not None:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", length.decode().strip())
            self.end_headers()
            self.endless(lambda chunk: chunk)
            return
        redirect = self.read_file(op + ".redirect")
        if redirect is not None:
            self.send_response(302)
            self.send_header("Location", redirect.decode().strip())
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status = self.read_file(op + ".status")
        content = self.read_file(op)
        if content is None:
            content = (default_events() if op == "GetEvents" else DEFAULT_OBJECTS).encode("utf-8")
        self.answer(int(status) if status else 200, content, "text/html; charset=utf-8")

    do_GET = do_POST  # a redirected POST comes back as a GET

    def endless(self, frame):
        event = (b'{"object_id":"1","inc_counter":"7","event_date":"1592826619","alarm":"501",'
                 b'"status":"101"},')
        chunk = frame(event * (65536 // len(event)))
        try:
            self.wfile.write(frame(b"["))
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass
        self.close_connection = True

    def answer(self, status, content, ctype):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        try:
            self.wfile.write(content)
        except OSError:
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # The default backlog of 5 drops connections on a busy machine.
    request_queue_size = 64


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--dir", required=True)
    p.add_argument("--record", required=True)
    p.add_argument("--cert")
    p.add_argument("--ca")
    p.add_argument("--require-client-cert", action="store_true")
    a = p.parse_args()

    server = Server(("127.0.0.1", a.port), Handler)
    server.answers = a.dir
    server.record = a.record
    server.record_lock = threading.Lock()
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert)
        if a.ca:
            ctx.load_verify_locations(a.ca)
        ctx.verify_mode = ssl.CERT_REQUIRED if a.require_client_cert else ssl.CERT_OPTIONAL
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("READY port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
