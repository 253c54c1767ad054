#!/usr/bin/env python3
"""The platform-conditional check of scripts/check-platform-conditionals."""
import importlib.machinery
import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "check-platform-conditionals"
_loader = importlib.machinery.SourceFileLoader("check_platform_conditionals", str(SCRIPT))
check = importlib.util.module_from_spec(importlib.util.spec_from_loader(_loader.name, _loader))
_loader.exec_module(check)

# (source text, whether the check refuses it)
CASES = [
    ("#ifdef _WIN32\n#endif\n", True),
    ("#ifndef __linux__\n#endif\n", True),
    ("  #  if defined(__MINGW32__) && X\n#endif\n", True),
    ("#if FOO\n#elif _MSC_VER >= 1900\n#endif\n", True),
    ("#if defined(FOO) || \\\n    defined(WIN32)\n#endif\n", True),
    ("#if !defined(WIN32)/* a note */\n#endif\n", True),
    ("#if KORDA_WIN32_STYLE\n#endif\n", False),            # a longer name
    ("#if FOO // not for _WIN32\n#endif\n", False),          # a comment
    ("#if FOO /* _WIN32 */\n#endif\n", False),
    ("// #ifdef _WIN32 was here\n", False),
    ('const char* p = "#ifdef _WIN32";\n', False),
    ("#define WIN32_LEAN_AND_MEAN\n#include <x.h>\n", False),  # not a condition
]


def run(top):
    return subprocess.run([sys.executable, str(SCRIPT), str(top)], capture_output=True, text=True)


class PlatformConditionals(unittest.TestCase):
    def test_cases(self):
        for text, refused in CASES:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as top:
                source = pathlib.Path(top) / "services" / "Prog" / "code.cc"
                source.parent.mkdir(parents=True)
                source.write_text(text)
                found = list(check.findings(pathlib.Path(top)))
                self.assertEqual(bool(found), refused, found)
                if refused:
                    self.assertTrue(found[0].startswith("services/Prog/code.cc:"), found)

    def test_folders_and_tracked_files(self):
        with tempfile.TemporaryDirectory() as top:
            top = pathlib.Path(top)
            for name in ("platform/win32/win32.h", "linux-common/x.cc", "egts/a.h", "bindings/b.h.in"):
                (top / name).parent.mkdir(parents=True, exist_ok=True)
                (top / name).write_text("#ifdef _WIN32\n#endif\n")
            (top / "egts/a.h").write_text("#pragma once\n")
            # Outside a clone every file of the four folders counts.
            result = run(top)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout.count("platform conditional on"), 1, result.stdout)
            self.assertIn("bindings/b.h.in:1:", result.stdout)
            # In a clone only tracked files count (generated or stray files do not).
            subprocess.run(["git", "init", "-q", str(top)], check=True)
            subprocess.run(["git", "-C", str(top), "add", "egts/a.h", "platform"], check=True)
            result = run(top)
            self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
