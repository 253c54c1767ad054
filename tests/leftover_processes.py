#!/usr/bin/env python3
"""After the tests of one build tree: no process they started still runs.

    leftover_processes.py [--grace SECONDS] BUILD_DIR

Every test of the tree runs with KORDA_TEST_TREE=BUILD_DIR (and
KORDA_TEST_ENTRY=its CTest name) in its environment, and everything it
starts inherits that: programs, peers and services started by the stand-in's
service manager, which runs a service with the environment of its start.
CTest runs this entry after every test that names the fixture "leftovers",
so a process still carrying the tree's marker was left behind by one of
them. Processes of other build trees (other clones, the sanitizer tree)
carry another value and are not looked at.

Each one found is listed (its test, command line, service name, stand-in
folder and working folder, either maybe removed already), then killed, and
the entry fails. A process that is ending on its own gets a generous while
to go first (--grace, 60 s unless told).
"""
import os
import signal
import sys
import time

GRACE_S = 60
KILL_WAIT_S = 30


def marked(tree):
    """{pid: environment} of the processes carrying the tree's marker."""
    want = b"KORDA_TEST_TREE=" + os.fsencode(tree)
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                entries = f.read().split(b"\0")
            with open("/proc/%s/stat" % name, "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
        except OSError:  # ended meanwhile, or not ours to read
            continue
        if state in (b"Z", b"X") or want not in entries:
            continue
        env = {}
        for e in entries:
            key, _, value = e.partition(b"=")
            env[key.decode(errors="replace")] = value.decode(errors="replace")
        found[int(name)] = env
    return found


def describe(pid, env):
    def link(what):
        try:
            return os.readlink("/proc/%d/%s" % (pid, what))
        except OSError:
            return "?"

    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            command = " ".join(a.decode(errors="replace") for a in f.read().split(b"\0") if a)
    except OSError:
        command = link("exe")
    root = env.get("KORDA_WINPORT_ROOT", "")
    if root and not os.path.isdir(root):
        root += " (removed)"
    lines = ["  pid %d: %s" % (pid, command),
             "    left by      %s" % env.get("KORDA_TEST_ENTRY", "?"),
             "    working dir  %s" % link("cwd")]
    if "KORDA_WINPORT_SERVICE" in env:
        lines.append("    service      %s" % env["KORDA_WINPORT_SERVICE"])
    if root:
        lines.append("    stand-in     %s" % root)
    return "\n".join(lines)


def main():
    args = sys.argv[1:]
    grace = GRACE_S
    if len(args) == 3 and args[0] == "--grace":
        grace = float(args[1])
        args = args[2:]
    if len(args) != 1:
        print(__doc__)
        return 2
    tree = os.path.abspath(args[0])
    deadline = time.monotonic() + grace
    left = marked(tree)
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = marked(tree)
    if not left:
        print("no process of the tests of %s is left" % tree)
        return 0
    print("%d process(es) of the tests of %s still run after them:" % (len(left), tree))
    for pid, env in sorted(left.items()):
        print(describe(pid, env))
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    deadline = time.monotonic() + KILL_WAIT_S
    while marked(tree) and time.monotonic() < deadline:
        time.sleep(0.2)
    still = marked(tree)
    print("killed them" if not still else "%d could not be killed: %s" % (len(still), sorted(still)))
    return 1


if __name__ == "__main__":
    sys.exit(main())
