#!/usr/bin/python3
"""Raw geo-layer requests for the listener tests (Debian's python3 only).

raw_soap_client.py <port> <case> [namespace]
cases: unknown    an envelope whose Body names no operation
       malformed  an envelope cut in the middle, then the end of the
                  client's sending side (the server reads no more of it)
       keepalive  a getLayers request asking for keep-alive
       oversize   a request above the size bound (1.1 MB)
       silent     connects and sends nothing
       trickle    a getLayers request, one byte every 3 s, until the server
                  closes the connection (or 300 s pass)
       objects    a getGeoObjects request for every layer: prints the
                  answer's body as it came (no JSON line)
Otherwise prints one JSON line: the answer's HTTP status and whether the server
closed the connection after it ("closed"), with the answer's head text.
Connection refused is retried for up to 60 s (the program may still be
binding); nothing else is.
"""
import json
import select
import socket
import sys
import time

port = int(sys.argv[1])
case = sys.argv[2]
ns = sys.argv[3] if len(sys.argv) > 3 else "http://ws.geo.example/"


def envelope(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:ns1="%s"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (ns, body))


def request(body, keep_alive=False):
    data = body.encode()
    head = ("POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "Content-Length: %d\r\nSOAPAction: \"\"\r\n" % (port, len(data)))
    if keep_alive:
        head += "Connection: keep-alive\r\n"
    return head.encode() + b"\r\n" + data


def connect():
    deadline = time.time() + 60
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=120)
        except ConnectionRefusedError:
            if time.time() > deadline:
                raise
            time.sleep(0.2)


if case == "unknown":
    payload = request(envelope("<ns1:noSuchOperation><userId>1</userId></ns1:noSuchOperation>"))
elif case == "malformed":
    payload = request(envelope("<ns1:getLayers><userId>1</userId></ns1:getLayers>")[:150])
elif case == "keepalive":
    payload = request(envelope("<ns1:getLayers><userId>1</userId></ns1:getLayers>"), keep_alive=True)
elif case == "oversize":
    filler = "<username>" + "x" * (1100 * 1024) + "</username>"
    payload = request(envelope("<ns1:getLayers><userId>1</userId>%s</ns1:getLayers>" % filler))
elif case == "silent":
    payload = b""
elif case == "trickle":
    payload = request(envelope("<ns1:getLayers><userId>1</userId></ns1:getLayers>"))
elif case == "objects":
    payload = request(envelope("<ns1:getGeoObjects><userId>1</userId><layerId>0</layerId></ns1:getGeoObjects>"))
else:
    sys.exit(2)

s = connect()
started = time.time()
if case == "trickle":
    closed = False
    try:
        for i in range(len(payload)):
            if time.time() - started > 300:
                break
            s.sendall(payload[i:i + 1])
            readable, _, _ = select.select([s], [], [], 3)
            if readable and not s.recv(65536):
                closed = True
                break
    except (BrokenPipeError, ConnectionResetError):
        closed = True
    print(json.dumps({"status": 0, "closed": closed, "seconds": round(time.time() - started, 1), "answer": ""}))
    sys.exit(0)
try:
    if payload:
        s.sendall(payload)
    if case == "malformed":
        s.shutdown(socket.SHUT_WR)
except (BrokenPipeError, ConnectionResetError):
    pass
answer = b""
closed = False
try:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            closed = True
            break
        answer += chunk
except ConnectionResetError:
    closed = True
except socket.timeout:
    pass
if case == "objects":
    head, _, body = answer.partition(b"\r\n\r\n")
    if b"transfer-encoding: chunked" in head.lower():
        whole = b""
        while body:
            size_line, _, rest = body.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            if size == 0:
                break
            whole += rest[:size]
            body = rest[size + 2:]
        body = whole
    sys.stdout.buffer.write(body)
    sys.exit(0)
text = answer.decode("utf-8", "replace")
status = int(text.split(" ")[1]) if text.startswith("HTTP/") else 0
print(json.dumps({"status": status, "closed": closed, "seconds": round(time.time() - started, 1),
                  "answer": text[:2000]}))
