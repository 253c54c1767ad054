#!/usr/bin/python3
"""An FTP server of its own for the WinINet tests: anonymous login with
write rights on --root, data transfers throttled to --rate bytes per second
(so that a test can suspend a download or kill the server in the middle of
one). Listens on 127.0.0.1, port chosen by the system, and prints
"READY port=<port>" once it accepts connections.

Usage: wininet_ftp_server.py --root DIR [--rate BYTES_PER_SECOND]
"""
import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--rate", type=int, default=0)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root, perm="elradfmw")
    handler = FTPHandler
    handler.authorizer = authorizer
    if args.rate > 0:
        dtp = ThrottledDTPHandler
        dtp.read_limit = args.rate
        dtp.write_limit = args.rate
        handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", 0), handler)
    print("READY port=%d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
