#!/usr/bin/env python3
"""The check of tests/leftover_processes.py against processes of its own:
what carries the tree's mark is listed and killed, what carries another
tree's is left alone, and one that ends within the grace is no leftover."""
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "leftover_processes.py"


def start(tree, entry="some_test.Case"):
    env = dict(os.environ, KORDA_TEST_TREE=tree, KORDA_TEST_ENTRY=entry)
    return subprocess.Popen(["sleep", "300"], env=env)


def check(tree, grace="1"):
    return subprocess.run([sys.executable, str(SCRIPT), "--grace", grace, tree],
                          capture_output=True, text=True, timeout=300)


def ended(process, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return True
        time.sleep(0.05)
    return False


class LeftoverProcessesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="korda-leftovers.")
        self.tree = os.path.join(self.folder.name, "build")
        self.started = []

    def tearDown(self):
        for p in self.started:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.folder.cleanup()

    def spawn(self, tree, entry="some_test.Case"):
        p = start(tree, entry)
        self.started.append(p)
        return p

    def test_a_process_of_the_tree_is_listed_killed_and_fails_the_check(self):
        left = self.spawn(self.tree, "prog_test.Suite.LeavesItRunning")
        r = check(self.tree)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("pid %d: sleep 300" % left.pid, r.stdout)
        self.assertIn("left by      prog_test.Suite.LeavesItRunning", r.stdout)
        self.assertTrue(ended(left), "the leftover was not killed")
        again = check(self.tree)
        self.assertEqual(again.returncode, 0, again.stdout)

    def test_processes_of_other_trees_are_not_looked_at(self):
        # Another clone's tree, and a tree whose name begins with this one's
        # (the sanitizer tree beside it).
        others = [self.spawn(os.path.join(self.folder.name, "other", "build")),
                  self.spawn(self.tree + "-asan")]
        r = check(self.tree)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for p in others:
            self.assertIsNone(p.poll())

    def test_a_process_that_ends_within_the_grace_is_no_leftover(self):
        env = dict(os.environ, KORDA_TEST_TREE=self.tree)
        ending = subprocess.Popen(["sleep", "1"], env=env)
        self.started.append(ending)
        r = check(self.tree, grace="120")
        ending.wait()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
