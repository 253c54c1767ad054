#!/usr/bin/python3
"""A geo-layer server that answers with canned bodies, for the proxy tests.

The request path picks the answer:
  /ok             a getGeoObjects answer with one object
  /other-prefix   the same answer with another prefix for the ns1 namespace
  /href           objects given by href to id elements after the answer
  /soap11-fault   a SOAP 1.1 Fault with a detail
  /soap12-fault   a SOAP 1.2 Fault (application/soap+xml)
  /other-element  a Body that holds some other element than the answer
  /http-500       HTTP 500 with an HTML page

Every request is recorded whole (head, blank line, body) in a file of its
own, <record dir>/request-<n>.txt, numbered from 1.

Usage: geo_server.py --port N --record DIR --ns1 URI --ns3 URI
Prints "READY port=<port>" once it listens on 127.0.0.1.
"""
import argparse
import os
import socketserver
import sys
import threading

ENV11 = "http://schemas.xmlsoap.org/soap/envelope/"
ENV12 = "http://www.w3.org/2003/05/soap-envelope"


def envelope(body, ns1, ns3, env=ENV11, prefix="ns1"):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:%s="%s" xmlns:ns3="%s">'
            '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (env, prefix, ns1, ns3, body))


def answers(ns1, ns3):
    obj = ('<ns1:getGeoObjectsResponse><ns1:return><ns1:geoObject><attributes/><id>5</id>'
           '<layerId>3</layerId><name>canned</name></ns1:geoObject></ns1:return></ns1:getGeoObjectsResponse>')
    return {
        "ok": ("200 OK", "text/xml; charset=utf-8", envelope(obj, ns1, ns3)),
        "other-prefix": ("200 OK", "text/xml; charset=utf-8",
                         envelope(obj.replace("ns1:", "g:"), ns1, ns3, prefix="g")),
        "href": ("200 OK", "text/xml; charset=utf-8", envelope(
            '<ns1:getGeoObjectsResponse><ns1:return><ns1:geoObject href="#o1"/><ns1:geoObject href="#o2"/>'
            '</ns1:return></ns1:getGeoObjectsResponse>'
            '<ns3:geoObject id="o1"><id>1</id><name>first</name><location href="#g"/></ns3:geoObject>'
            '<ns3:geoObject id="o2"><id>2</id><name>second</name></ns3:geoObject>'
            '<ns3:geoJson id="g"><geometry>point</geometry></ns3:geoJson>', ns1, ns3)),
        "soap11-fault": ("500 Internal Server Error", "text/xml; charset=utf-8", envelope(
            '<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>geo store is down</faultstring>'
            '<detail>try later</detail></SOAP-ENV:Fault>', ns1, ns3)),
        "soap12-fault": ("500 Internal Server Error", "application/soap+xml; charset=utf-8", envelope(
            '<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value></SOAP-ENV:Code>'
            '<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang="en">layer store is down</SOAP-ENV:Text></SOAP-ENV:Reason>'
            '</SOAP-ENV:Fault>', ns1, ns3, env=ENV12)),
        "other-element": ("200 OK", "text/xml; charset=utf-8", envelope(
            '<ns1:getLayersResponse><ns1:return/></ns1:getLayersResponse>', ns1, ns3)),
        "http-500": ("500 Internal Server Error", "text/html",
                     "<html><body><h1>500 Internal Server Error</h1></body></html>"),
    }


record_lock = threading.Lock()
record_dir = None
record_count = 0
canned = {}


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        global record_count
        sock = self.request
        sock.settimeout(30)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        path = parts[1] if len(parts) > 1 else "/"
        length = 0
        for line in lines[1:]:
            key, _, value = line.partition(":")
            if key.strip().lower() == "content-length":
                length = int(value.strip())
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        with record_lock:
            record_count += 1
            name = os.path.join(record_dir, "request-%d.txt" % record_count)
            with open(name + ".part", "wb") as f:
                f.write(head + b"\r\n\r\n" + body)
            os.rename(name + ".part", name)
        status, content_type, text = canned.get(path.strip("/"), ("404 Not Found", "text/plain", "no such answer"))
        payload = text.encode("utf-8")
        sock.sendall(("HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                      % (status, content_type, len(payload))).encode("ascii") + payload)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


def main():
    global record_dir, canned
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record", required=True)
    parser.add_argument("--ns1", required=True)
    parser.add_argument("--ns3", required=True)
    args = parser.parse_args()
    record_dir = args.record
    canned = answers(args.ns1, args.ns3)
    server = Server(("127.0.0.1", args.port), Handler)
    print("READY port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
