#!/usr/bin/python3
"""A 112 node that answers cardServiceChanged badly on purpose, for tests.

The request path picks the answer:
  /ok              normal answer, children with the ns2 prefix
  /no-prefix       children without a prefix (default namespace undeclared)
  /other-ns        answer element and children in another namespace and prefix
  /default-ns      answer and children in a default namespace of their own
  /unknown-child   an extra unknown child before and after the known ones
  /shuffled        the children in another order
  /no-global-id    an answer without globalId
  /no-error-code   an answer without errorCode
  /soap12          the normal answer in a SOAP 1.2 envelope
  /other-element   a body that holds some other element than the answer
  /soap-fault      a SOAP 1.1 Fault
  /http-500        HTTP 500 with an HTML page
  /invalid-xml     a body that is not well-formed XML
  /slow/<seconds>  the normal answer after a pause
  /close-early     the connection is reset before anything is read
  /close-after-head  the connection is closed after the request head is read
  /another-prefix  the normal answer with another prefix bound to the ns2 URI
  /must-understand an extra child marked SOAP-ENV:mustUnderstand="1"
  /second-id       nEmergencyCardId twice (the first is the answer's)
  /never-answer    the request is read and the connection kept open, unanswered
  /trickle/<seconds>  the normal answer's head, then its body one byte per
                   <seconds>; when the client closes, the line
                   "TRICKLE-END seconds=<since the request was read> bytes=<body bytes sent>"
                   is recorded

Usage: fault_node.py --port N --record FILE [--operation NAME] [--ns2 URI]
(port 0: the system picks one). --operation names the answered operation
(default cardServiceChanged: its answer is <NAME>Response), --ns2 the schema
namespace of the answer (default the Linux edition's).
Prints "READY port=<port>" once it listens on 127.0.0.1.
"""
import argparse
import select
import socket
import socketserver
import struct
import sys
import threading
import time

ENV = ('<?xml version="1.0" encoding="UTF-8"?>\n'
       '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
       'xmlns:ns2="http://integration112.local/112/integration">'
       '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>')

NS2_DEFAULT = "http://integration112.local/112/integration"
OPERATION_DEFAULT = "cardServiceChanged"

ENV12 = ENV.replace("http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/2003/05/soap-envelope")

ANSWERS = {
    "ok": ENV % ('<ns2:cardServiceChangedResponse><ns2:globalId>GID-1</ns2:globalId>'
                 '<ns2:nEmergencyCardId>77</ns2:nEmergencyCardId><ns2:errorCode>0</ns2:errorCode>'
                 '<ns2:errorMessage>fine</ns2:errorMessage></ns2:cardServiceChangedResponse>'),
    "no-prefix": ENV % ('<ns2:cardServiceChangedResponse><globalId>GID-2</globalId>'
                        '<nEmergencyCardId>78</nEmergencyCardId><errorCode>1</errorCode>'
                        '</ns2:cardServiceChangedResponse>'),
    "other-ns": ENV % ('<x:cardServiceChangedResponse xmlns:x="urn:somewhere-else">'
                       '<x:globalId>GID-3</x:globalId><x:nEmergencyCardId>79</x:nEmergencyCardId>'
                       '<x:errorCode>2</x:errorCode></x:cardServiceChangedResponse>'),
    "default-ns": ENV % ('<cardServiceChangedResponse xmlns="urn:another">'
                         '<globalId>GID-4</globalId><nEmergencyCardId>80</nEmergencyCardId>'
                         '<errorCode>0</errorCode></cardServiceChangedResponse>'),
    "unknown-child": ENV % ('<ns2:cardServiceChangedResponse><ns2:extra a="1"><deep>x</deep></ns2:extra>'
                            '<ns2:globalId>GID-5</ns2:globalId><other>y</other>'
                            '<ns2:nEmergencyCardId>81</ns2:nEmergencyCardId>'
                            '<ns2:errorCode>0</ns2:errorCode><ns2:tail/></ns2:cardServiceChangedResponse>'),
    "shuffled": ENV % ('<ns2:cardServiceChangedResponse><ns2:errorCode>3</ns2:errorCode>'
                       '<ns2:errorMessage>late</ns2:errorMessage><ns2:nEmergencyCardId>82</ns2:nEmergencyCardId>'
                       '<ns2:globalId>GID-6</ns2:globalId></ns2:cardServiceChangedResponse>'),
    "no-global-id": ENV % ('<ns2:cardServiceChangedResponse><ns2:nEmergencyCardId>83</ns2:nEmergencyCardId>'
                           '<ns2:errorCode>5</ns2:errorCode></ns2:cardServiceChangedResponse>'),
    "no-error-code": ENV % ('<ns2:cardServiceChangedResponse><ns2:globalId>GID-7</ns2:globalId>'
                            '<ns2:nEmergencyCardId>84</ns2:nEmergencyCardId></ns2:cardServiceChangedResponse>'),
    "soap-fault": ENV % ('<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>'
                         '<faultstring>card store is down</faultstring>'
                         '<detail>try later</detail></SOAP-ENV:Fault>'),
    "soap12": ENV12 % ('<ns2:cardServiceChangedResponse><ns2:globalId>GID-9</ns2:globalId>'
                       '<ns2:nEmergencyCardId>85</ns2:nEmergencyCardId><ns2:errorCode>0</ns2:errorCode>'
                       '</ns2:cardServiceChangedResponse>'),
    "other-element": ENV % ('<ns2:cardKDChangedResponse><ns2:globalId>GID-10</ns2:globalId>'
                            '</ns2:cardKDChangedResponse>'),
    "invalid-xml": ENV % '<ns2:cardServiceChangedResponse><ns2:globalId>GID-8</ns2:nEmergencyCardId>',
    "another-prefix": ENV.replace("<SOAP-ENV:Body>", '<SOAP-ENV:Body xmlns:q="%s">' % NS2_DEFAULT) % (
        '<q:cardServiceChangedResponse><q:globalId>GID-11</q:globalId>'
        '<q:nEmergencyCardId>86</q:nEmergencyCardId><q:errorCode>0</q:errorCode>'
        '</q:cardServiceChangedResponse>'),
    "must-understand": ENV % ('<ns2:cardServiceChangedResponse><ns2:globalId>GID-12</ns2:globalId>'
                              '<ns2:extra SOAP-ENV:mustUnderstand="1">x</ns2:extra>'
                              '<ns2:nEmergencyCardId>87</ns2:nEmergencyCardId><ns2:errorCode>0</ns2:errorCode>'
                              '</ns2:cardServiceChangedResponse>'),
    "second-id": ENV % ('<ns2:cardServiceChangedResponse><ns2:globalId>GID-13</ns2:globalId>'
                        '<ns2:nEmergencyCardId>88</ns2:nEmergencyCardId>'
                        '<ns2:nEmergencyCardId>89</ns2:nEmergencyCardId><ns2:errorCode>0</ns2:errorCode>'
                        '</ns2:cardServiceChangedResponse>'),
}


def answers_for(operation, ns2):
    """The answers for another operation's element names and schema URI."""
    if operation == OPERATION_DEFAULT and ns2 == NS2_DEFAULT:
        return ANSWERS
    out = {}
    for key, text in ANSWERS.items():
        if key == "other-element":
            # Some element other than this operation's answer.
            text = text.replace("cardKDChangedResponse", "somethingElseResponse")
        else:
            text = text.replace(OPERATION_DEFAULT + "Response", operation + "Response")
        out[key] = text.replace(NS2_DEFAULT, ns2)
    return out


answers = ANSWERS

record_lock = threading.Lock()
record_path = None


def reply(sock, status, content_type, body):
    data = body.encode("utf-8")
    head = ("HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (status, content_type, len(data)))
    sock.sendall(head.encode("ascii") + data)


def trickle(sock, every, data):
    """Sends a whole head, then the body a byte at a time, until the client
    closes; records how long the client held on."""
    started = time.monotonic()
    head = ("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: %d\r\n"
            "Connection: close\r\n\r\n" % len(data))
    sent = 0
    try:
        sock.sendall(head.encode("ascii"))
        while sent < len(data):
            readable, _, _ = select.select([sock], [], [], every)
            if readable and not sock.recv(1):
                break  # the client closed
            if not readable:
                sock.sendall(data[sent:sent + 1])
                sent += 1
    except OSError:
        pass
    with record_lock, open(record_path, "ab") as f:
        f.write(b"TRICKLE-END seconds=%.1f bytes=%d\n" % (time.monotonic() - started, sent))


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(10)
        data = b""
        while b"\r\n\r\n" not in data:
            if data == b"":
                # Peek at the path before reading anything.
                first = sock.recv(4096, socket.MSG_PEEK)
                if b" /close-early" in first.split(b"\r\n", 1)[0]:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
            chunk = sock.recv(4096)
            if not chunk:
                return
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        path = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "/"
        if path.startswith("/close-after-head"):
            return
        length = 0
        for line in lines[1:]:
            key, _, value = line.partition(":")
            if key.strip().lower() == "content-length":
                length = int(value.strip())
        while len(body) < length:
            chunk = sock.recv(4096)
            if not chunk:
                break
            body += chunk
        with record_lock, open(record_path, "ab") as f:
            f.write(head + b"\r\n\r\n" + body + b"\n")
        answer = path.strip("/")
        if answer.startswith("trickle/"):
            trickle(sock, float(answer.split("/")[1]), answers["ok"].encode("utf-8"))
            return
        if answer == "never-answer":
            # Keep the connection until the client gives up (or a long while).
            sock.settimeout(300)
            try:
                sock.recv(1)
            except OSError:
                pass
            return
        if answer.startswith("slow/"):
            time.sleep(float(answer.split("/")[1]))
            answer = "ok"
        if answer == "http-500":
            reply(sock, "500 Internal Server Error", "text/html",
                  "<html><body><h1>500 Internal Server Error</h1></body></html>")
        elif answer in answers:
            reply(sock, "200 OK", "text/xml; charset=utf-8", answers[answer])
        else:
            reply(sock, "404 Not Found", "text/plain", "no such answer: " + answer)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    # The default backlog of 5 drops SYNs when test runs crowd the machine.
    request_queue_size = 128


def main():
    global record_path, answers
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record", required=True)
    parser.add_argument("--operation", default=OPERATION_DEFAULT)
    parser.add_argument("--ns2", default=NS2_DEFAULT)
    args = parser.parse_args()
    record_path = args.record
    answers = answers_for(args.operation, args.ns2)
    server = Server(("127.0.0.1", args.port), Handler)
    print("READY port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
