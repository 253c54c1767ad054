#!/usr/bin/env python3
"""Ctrl-C in the middle of a demo run: the demo ends with status 130 and
leaves no process running in its folder and no folder behind.

    demo_interrupt_test.py BUILD_DIR
"""
import os
import pty
import re
import select
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1]

pid, fd = pty.fork()
if pid == 0:
    os.execv(os.path.join(top, "scripts", "demo"),
             ["demo", "--no-build", "--build-dir", build])

out = b""
folder = None
sent = False
deadline = time.time() + 120
while time.time() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the demo closed the terminal: it ended
            break
        if not chunk:
            break
        out += chunk
    if folder is None:
        m = re.search(rb"demo folder: (\S+)", out)
        folder = m.group(1).decode() if m else None
    # Interrupt once the programs run: the first road's program has its log.
    if folder and not sent and os.path.exists(os.path.join(folder, "KD112", "console.log")):
        time.sleep(1)
        os.write(fd, b"\x03")
        sent = True
_, status = os.waitpid(pid, 0)
text = out.decode(errors="replace")
print(text)

bad = []
if not sent:
    bad.append("the demo never got as far as its programs")
if os.WEXITSTATUS(status) != 130:
    bad.append("status %d, expected 130" % os.WEXITSTATUS(status))
if folder:
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            cwd = os.readlink("/proc/%s/cwd" % p)
        except OSError:
            continue
        if cwd.startswith(folder):
            bad.append("process %s still runs in %s" % (p, cwd))
    if os.path.exists(folder):
        bad.append("the interrupted run left its folder " + folder)
for b in bad:
    print("demo interrupt test: " + b)
sys.exit(1 if bad else 0)
