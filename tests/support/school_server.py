#!/usr/bin/python3
"""A school access-control server for tests (standard library only).

Three path families, with the prefixes given on the command line:
  LIST                      the stations list
  INFO<id>                  who is inside school <id>
  PERIOD1<n>PERIOD2<date>   the day events of school <n> (date percent-decoded)

Replies are UTF-8 XML built from a scenario file (JSON), read again for
every request, so a test may rewrite it between two passes (write a new file
and rename it into place):

  {
    "stations": ["Школа 5:5", "Гимназия:7"],
    "schools": {
      "5": {"amount": "2",                   # <amount> text; left out: none
            "childs": {"amount": "2"},       # attributes of <childs>
            "no_childs": false,              # true: no <childs> element
            "persons": ["Иванов Иван:Ученик:5А:19-05-14 08:15:30"],
            "repeat": 1}                     # the persons listed that many
                                             # times (large replies)
    },
    "events": {"5": {"2019-05-14 03:00:00": ["Иванов Иван:Ученик:5А:in:19-05-14 08:15:30"]}},
    "auth": {...},                            # see below; left out: none
    "period_auth": {...},                     # the same for the day-events
                                              # paths only; left out: "auth"
    "overrides": {"<target or *>": {...}}     # see below
  }

A school or day that the scenario lacks gets an empty list.

auth: "mode" is one of
  none          no authorisation
  basic         Basic with "user" and "password" (realm "realm")
  digest        Digest (RFC 2617) with "realm", "nonce", "qop" ("auth",
                "auth,auth-int" or null), "algorithm" ("MD5", "MD5-sess" or
                null), "opaque" (null: none), "strict_opaque" (a header
                without the opaque is refused), "scheme" (the word of the
                challenge, default "Digest"), "charset" (how realm, nonce,
                user and password are written as bytes, default latin-1:
                "cp1251" puts windows-1251 bytes into the challenge)
  always-basic  every request gets 401 with a Basic challenge
  always-digest every request gets 401 with a Digest challenge
  digest-then-basic  a request without Authorization gets a Digest challenge,
                one with a Digest answer gets a Basic challenge, and Basic
                with the user and password is accepted
  "long_challenge": "first" makes the challenge to a request without
  Authorization at least 2048 bytes long; "second" refuses the first Digest
  answer to a target with a challenge that long (and another nonce, which
  the server does not accept) and checks the later ones as usual.
  "offer": a list of algorithms (e.g. ["SHA-256", "MD5"]): one Digest
  challenge per algorithm, in that order, with the same realm, nonce and qop
  (null in the list: a challenge without algorithm); "offer_lines": true
  sends each as a WWW-Authenticate line of its own, else they are joined
  in one line. Left out: the one challenge of "algorithm".
A Digest answer is checked by this server's own code, after RFC 7616's
formulas (3.4.1 to 3.4.3) over the bytes of the header as received, read
by a strict parser (3.4, RFC 7235 2.1): a comma-separated list of
name=value with each name once; qop, nc and algorithm unquoted tokens;
username, realm, nonce, uri, cnonce, response and opaque quoted strings;
no empty qop, nc, algorithm, cnonce or response; qop and algorithm only
when the challenge offered them, then one of the offered values; with qop
also nc (8 hex digits) and cnonce. Anything else is refused. The digest uri
must equal the request target as received, realm and nonce the
challenge's bytes; -sess hashes the hex digest of user:realm:password,
auth-int the hash of the request's (empty) body; SHA-256 and SHA-256-sess
are checked with SHA-256.

overrides (the exact request target as received, or "*" for every one):
  "status" + "body"     that status and body (any text; "\\u0000" for a NUL)
  "content_type"        its Content-Type (default text/html for a status
                        body, else text/xml; charset=utf-8)
  "delay_head"          seconds before the status line
  "delay_body"          seconds between the head and the body
  "hang"                the request is read and never answered
  "close_early"         the connection is closed once the request is read
  "chunk_split"         the body goes chunked, in two chunks split at that
                        byte (also inside a UTF-8 letter)

Every request is logged as one JSON line: the request line, the headers, the
outcome of the authorisation check ("none", "ok", "refused"), the time, and
how many requests (in all, for the same target and for the same kind of reply:
the station list, a school, day events) were unanswered when it
came, itself included. A request counts until the last byte of its reply is
written (or its connection closed): a client that has its whole reply may
send the next request at once, which must not count the answered one.

Usage: school_server.py --scenario FILE --log FILE --list LIST --info INFO
       [--period1 P1 --period2 P2] [--tls PEM] [--port N]
Prints "READY port=<port>" once it listens on 127.0.0.1; ends on SIGTERM.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import signal
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

ARGS = None
LOG_LOCK = threading.Lock()
IN_FLIGHT = {"all": 0}  # requests unanswered now: in all, per target, per ("kind", kind)
COUNT_LOCK = threading.Lock()  # IN_FLIGHT, and the last byte of each reply


def load_scenario():
    try:
        with open(ARGS.scenario, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def log_request(handler, outcome, in_flight, same_target, same_kind):
    entry = {
        "in_flight": in_flight,
        "same_target": same_target,
        "same_kind": same_kind,
        "request_line": handler.requestline,
        "target": handler.path,
        "headers": [[k, v] for k, v in handler.headers.items()],
        "auth": outcome,
        "time": time.time(),
    }
    with LOG_LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def stations_reply(scenario):
    items = "".join("<station>%s</station>" % escape(t) for t in scenario.get("stations", []))
    return '<?xml version="1.0" encoding="UTF-8"?>\n<response><stations>%s</stations></response>' % items


def school_reply(scenario, school_id):
    school = scenario.get("schools", {}).get(school_id, {})
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<response>']
    if "amount" in school:
        parts.append("<amount>%s</amount>" % escape(str(school["amount"])))
    if not school.get("no_childs", False):
        attrs = "".join(' %s="%s"' % (k, escape(str(v), {'"': "&quot;"}))
                        for k, v in school.get("childs", {}).items())
        parts.append("<childs%s>" % attrs)
        children = "".join("<child>%s</child>" % escape(t) for t in school.get("persons", []))
        parts.append(children * int(school.get("repeat", 1)))
        parts.append("</childs>")
    parts.append("</response>")
    return "".join(parts)


def events_reply(scenario, number, date):
    texts = scenario.get("events", {}).get(number, {}).get(date, [])
    items = "".join("<child>%s</child>" % escape(t) for t in texts)
    return '<?xml version="1.0" encoding="UTF-8"?>\n<response><events>%s</events></response>' % items


def kind_of(target):
    """Which of the server's replies a target asks for: the station list,
    one school's who-is-inside reply, day events, or none of them."""
    if target == ARGS.list:
        return "list"
    if ARGS.period1 and target.startswith(ARGS.period1):
        return "period"
    if target.startswith(ARGS.info):
        return "info"
    return "other"


def route(scenario, target):
    """The reply body for a target, or None for an unknown path."""
    if target == ARGS.list:
        return stations_reply(scenario)
    if ARGS.period1 and target.startswith(ARGS.period1):
        rest = target[len(ARGS.period1):]
        digits = len(rest) - len(rest.lstrip("0123456789"))
        if digits and ARGS.period2 and rest[digits:].startswith(ARGS.period2):
            date = urllib.parse.unquote(rest[digits + len(ARGS.period2):])
            return events_reply(scenario, rest[:digits], date)
    if target.startswith(ARGS.info):
        rest = target[len(ARGS.info):]
        if rest.isdigit():
            return school_reply(scenario, rest)
    return None


def auth_for(scenario, target):
    """The authorisation a target asks for: a server may guard its day events
    otherwise than its stations and who-is-inside replies."""
    if "period_auth" in scenario and ARGS.period1 and target.startswith(ARGS.period1):
        return scenario["period_auth"]
    return scenario.get("auth", {"mode": "none"})


TOKEN = re.compile(r"[!#$%&'*+.^_`|~0-9A-Za-z-]+")
TOKEN_FIELDS = ("qop", "nc", "algorithm")
QUOTED_FIELDS = ("username", "realm", "nonce", "uri", "cnonce", "response", "opaque")
NOT_EMPTY = ("qop", "nc", "algorithm", "cnonce", "response")


def parse_auth_fields(text):
    """The fields of a Digest answer as a strict server reads them (see the
    module text), or None when the header breaks a rule of the form."""
    fields = {}
    i, n = 0, len(text)
    while True:
        m = TOKEN.match(text, i)
        if not m:
            return None
        key = m.group(0).lower()
        i = m.end()
        while i < n and text[i] in " \t":
            i += 1
        if i >= n or text[i] != "=":
            return None
        i += 1
        while i < n and text[i] in " \t":
            i += 1
        if i < n and text[i] == '"':
            j, value = i + 1, []
            while j < n and text[j] != '"':
                if text[j] == "\\" and j + 1 < n:
                    j += 1
                value.append(text[j])
                j += 1
            if j >= n:
                return None
            value, quoted, i = "".join(value), True, j + 1
        else:
            m = TOKEN.match(text, i)
            if not m:
                return None
            value, quoted, i = m.group(0), False, m.end()
        if key in fields:
            return None
        if (key in TOKEN_FIELDS and quoted) or (key in QUOTED_FIELDS and not quoted):
            return None
        if key in NOT_EMPTY and value == "":
            return None
        fields[key] = value
        while i < n and text[i] in " \t":
            i += 1
        if i == n:
            return fields
        if text[i] != ",":
            return None
        i += 1
        while i < n and text[i] in " \t":
            i += 1


def wire(auth, text):
    """The bytes a value of the auth settings is written with."""
    return text.encode(auth.get("charset", "latin-1"))


def header_text(data):
    """Bytes as the str that http.server writes back as the same bytes."""
    return data.decode("latin-1")


def offered_algorithms(auth):
    return auth["offer"] if "offer" in auth else [auth.get("algorithm")]


def digest_challenges(auth, nonce=None, padding=0):
    """The Digest challenges of the settings, one per offered algorithm."""
    realm = header_text(wire(auth, auth.get("realm", "school")))
    nonce = header_text(wire(auth, nonce or auth.get("nonce", "n0nce")))
    challenges = []
    for algorithm in offered_algorithms(auth):
        parts = ['realm="%s"' % realm, 'nonce="%s"' % nonce]
        if auth.get("qop"):
            parts.append('qop="%s"' % auth["qop"])
        if algorithm:
            parts.append("algorithm=%s" % algorithm)
        if auth.get("opaque") is not None:
            parts.append('opaque="%s"' % auth["opaque"])
        if padding:
            parts.append('domain="%s"' % ("/x" * padding))
        challenges.append("%s %s" % (auth.get("scheme", "Digest"), ", ".join(parts)))
    if auth.get("offer_lines"):
        return challenges
    return [", ".join(challenges)]


def digest_challenge(auth, nonce=None, padding=0):
    return digest_challenges(auth, nonce, padding)


def long_padding():
    return 1100  # "/x" * 1100: the challenge is above 2048 bytes


def hasher(algorithm):
    """RFC 7616's H for an algorithm: the lower-case hex digits, as bytes."""
    name = "sha256" if algorithm.startswith("sha-256") else "md5"
    return lambda data: hashlib.new(name, data).hexdigest().encode("ascii")


def check_digest(auth, fields, method, target):
    if fields is None:
        return False
    # http.server reads header bytes as latin-1: encoding gives them back.
    field = {k: v.encode("latin-1") for k, v in fields.items()}
    if field.get("username") != wire(auth, auth.get("user", "")):
        return False
    if field.get("realm") != wire(auth, auth.get("realm", "school")):
        return False
    if field.get("nonce") != wire(auth, auth.get("nonce", "n0nce")):
        return False
    if fields.get("uri") != target or "response" not in fields:
        return False
    if auth.get("opaque") is not None:
        if "opaque" in fields and fields["opaque"] != auth["opaque"]:
            return False
        if auth.get("strict_opaque") and "opaque" not in fields:
            return False
    # An algorithm only as the challenge named it; none: MD5.
    offered = [(a or "").lower() for a in offered_algorithms(auth)]
    named = fields.get("algorithm", "").lower()
    if named not in offered:
        return False
    algorithm = named or "md5"
    if algorithm not in ("md5", "md5-sess", "sha-256", "sha-256-sess"):
        return False
    H = hasher(algorithm)

    def KD(secret, data):
        return H(secret + b":" + data)

    # 3.4.2: A1 = user:realm:password; the -sess form hashes H(that) with
    # the nonce and cnonce.
    ha1 = H(field["username"] + b":" + field["realm"] + b":" + wire(auth, auth.get("password", "")))
    if algorithm.endswith("-sess"):
        ha1 = H(ha1 + b":" + field["nonce"] + b":" + field.get("cnonce", b""))
    qop = fields.get("qop", "")
    offered_qop = [q.strip() for q in (auth.get("qop") or "").split(",") if q.strip()]
    if qop and qop not in offered_qop:
        return False
    if offered_qop and not qop:
        return False
    if qop and (not re.fullmatch(r"[0-9a-fA-F]{8}", fields.get("nc", "")) or "cnonce" not in fields):
        return False
    # 3.4.3: A2 = method:uri, for auth-int also ":" H(entity-body).
    a2 = method.encode("ascii") + b":" + field["uri"]
    if qop == "auth-int":
        a2 += b":" + H(b"")  # GET: the body is empty
    # 3.4.1: with qop, KD(H(A1), nonce:nc:cnonce:qop:H(A2)); without it the
    # RFC 2069 form KD(H(A1), nonce:H(A2)).
    if qop:
        expected = KD(ha1, b":".join([field["nonce"], field["nc"], field["cnonce"], qop.encode("ascii"), H(a2)]))
    else:
        expected = KD(ha1, field["nonce"] + b":" + H(a2))
    return field.get("response") == expected


DIGEST_ANSWERS = {}


def first_digest_answer(target, peek=False):
    """True for the first Digest answer that this server got for target."""
    with LOG_LOCK:
        first = DIGEST_ANSWERS.get(target, 0) == 0
        if not peek:
            DIGEST_ANSWERS[target] = DIGEST_ANSWERS.get(target, 0) + 1
        return first


def check_basic(auth, value):
    try:
        decoded = base64.b64decode(value.strip(), validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return False
    return decoded == "%s:%s" % (auth.get("user", ""), auth.get("password", ""))


def authorise(auth, header, method, target):
    """(outcome, challenge or None): outcome "none", "ok" or "refused"."""
    mode = auth.get("mode", "none")
    if mode == "none":
        return ("ok" if header else "none"), None
    basic = 'Basic realm="%s"' % auth.get("realm", "school")
    padding_first = long_padding() if auth.get("long_challenge") == "first" else 0
    if mode == "always-basic":
        return ("refused" if header else "none"), basic
    if mode == "always-digest":
        return ("refused" if header else "none"), digest_challenge(auth, padding=padding_first)
    scheme, _, value = (header or "").partition(" ")
    if mode == "basic":
        if scheme.lower() == "basic" and check_basic(auth, value):
            return "ok", None
        return ("refused" if header else "none"), basic
    if mode == "digest":
        if not header:
            return "none", digest_challenge(auth, padding=padding_first)
        if auth.get("long_challenge") != "second" or not first_digest_answer(target, peek=True):
            if scheme.lower() == "digest" and check_digest(auth, parse_auth_fields(value), method, target):
                return "ok", None
        if auth.get("long_challenge") == "second" and first_digest_answer(target):
            return "refused", digest_challenge(auth, nonce="another", padding=long_padding())
        return "refused", digest_challenge(auth)
    if mode == "digest-then-basic":
        if not header:
            return "none", digest_challenge(auth)
        if scheme.lower() == "basic" and check_basic(auth, value):
            return "ok", None
        return "refused", basic
    return "refused", basic


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_reply(self, status, body, content_type, override, challenge=None):
        data = body.encode("utf-8")
        if override.get("delay_head"):
            time.sleep(float(override["delay_head"]))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for line in ([challenge] if isinstance(challenge, str) else challenge or []):
            self.send_header("WWW-Authenticate", line)
        split = override.get("chunk_split")
        chunked = split is not None and challenge is None
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(data)))
        if data or chunked:
            self.end_headers()
            self.wfile.flush()
        else:
            self.finish_reply(self.end_headers)  # the head is the whole reply
        if override.get("delay_body") and challenge is None:
            time.sleep(float(override["delay_body"]))
        if chunked:
            split = max(0, min(int(split), len(data)))
            for piece in (data[:split], data[split:]):
                if piece:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                    self.wfile.flush()
                    time.sleep(0.05)
            self.finish_reply(lambda: self.wfile.write(b"0\r\n\r\n"))
        elif data:
            self.wfile.write(data[:-1])
            self.finish_reply(lambda: self.wfile.write(data[-1:]))
        self.wfile.flush()

    def uncount(self):
        """Takes this request out of IN_FLIGHT (once); COUNT_LOCK held."""
        if self.counted:
            self.counted = False
            IN_FLIGHT["all"] -= 1
            IN_FLIGHT[self.path] -= 1
            IN_FLIGHT[self.kind] -= 1

    def finish_reply(self, last_write):
        """The write that completes the reply, and the request's count lowered
        in one step under COUNT_LOCK: a request that comes after it, its
        client's next one included, no longer counts this one; one that came
        before counted it, as it was unanswered then. Only a few bytes go
        under the lock."""
        with COUNT_LOCK:
            try:
                last_write()
            finally:
                self.uncount()

    def do_GET(self):
        with COUNT_LOCK:
            IN_FLIGHT["all"] += 1
            IN_FLIGHT[self.path] = IN_FLIGHT.get(self.path, 0) + 1
            self.kind = ("kind", kind_of(self.path))
            IN_FLIGHT[self.kind] = IN_FLIGHT.get(self.kind, 0) + 1
            counts = (IN_FLIGHT["all"], IN_FLIGHT[self.path], IN_FLIGHT[self.kind])
            self.counted = True
        try:
            self.answer(*counts)
        finally:
            with COUNT_LOCK:
                self.uncount()  # no reply, or it failed half-way

    def answer(self, in_flight, same_target, same_kind):
        scenario = load_scenario()
        target = self.path
        overrides = scenario.get("overrides", {})
        override = overrides.get(target, overrides.get("*", {}))
        auth = auth_for(scenario, target)
        outcome, challenge = authorise(auth, self.headers.get("Authorization"), "GET", target)
        log_request(self, outcome, in_flight, same_target, same_kind)
        if override.get("hang"):
            while True:
                time.sleep(3600)
        if override.get("close_early"):
            self.close_connection = True
            self.finish_reply(self.connection.close)
            return
        if challenge is not None:
            self.send_reply(401, "<html><body>401 Unauthorized</body></html>", "text/html", override, challenge)
            return
        if "status" in override:
            self.send_reply(int(override["status"]), override.get("body", ""),
                            override.get("content_type", "text/html; charset=utf-8"), override)
            return
        body = route(scenario, target)
        if body is None:
            self.send_reply(404, "<html><body><h1>404 Not Found</h1></body></html>", "text/html", override)
            return
        self.send_reply(200, body, override.get("content_type", "text/xml; charset=utf-8"), override)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 1024


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--list", required=True)
    parser.add_argument("--info", required=True)
    parser.add_argument("--period1", default="")
    parser.add_argument("--period2", default="")
    parser.add_argument("--tls", default="")
    parser.add_argument("--port", type=int, default=0)
    ARGS = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *unused: os._exit(0))
    server = Server(("127.0.0.1", ARGS.port), Handler)
    if ARGS.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
