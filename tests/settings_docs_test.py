#!/usr/bin/env python3
"""The settings-reference check of scripts/check-settings-docs, on a small program."""
import importlib.machinery
import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "check-settings-docs"
_loader = importlib.machinery.SourceFileLoader("check_settings_docs", str(SCRIPT))
check = importlib.util.module_from_spec(importlib.util.spec_from_loader(_loader.name, _loader))
_loader.exec_module(check)

# A reader with each form the programs use: a section and key given
# together, keys compared in an INI handler, a table of text keys, a lookup
# by a variable section, a call whose section is implied, and comments.
READER = r'''
int inihandler(void*, const char* section, const char* name, const char* value) {
  if (Is(section, "MAIN")) {                       // a section's name, not a key
    if (Is(name, "PORT")) gp.PORT = 1;
    else if (!strcmp(name, "IP")) gp.IP[0] = 0;
  }
  const Text texts[] = {{"CREATOR", gp.CREATOR}};
  return 1;
}
int loadparams() {
  if (!Read("SERVICE", "INNER_NAME", s.INNER_NAME)) return -1;
  s.DEBUG = Flag("ISDEBUG", 0);
  reader->GetInteger(section, "CARDTYPE", 0);
  // Read("SERVICE", "COMMENTED", s.X);
  /* Read("SERVICE", "ALSO_COMMENTED", s.X); */
  printf("%s", "NOT_A_KEY");
  return 0;
}
'''

FULL_README = """# prog

## Settings

### [SERVICE]

| key | meaning |
|---|---|
| `INNER_NAME` | the service's name |

### [MAIN]

| key | meaning |
|---|---|
| `PORT` | listening port |
| `IP`, `CREATOR` | address; card creator |
| `ISDEBUG` | debug lines |

### [NODE112_1] .. [NODE112_4]

| key | meaning |
|---|---|
| `CARDTYPE` | call type |

## Files
"""


class SettingsDocs(unittest.TestCase):
    def findings(self, readme, reader=READER):
        with tempfile.TemporaryDirectory() as top:
            top = pathlib.Path(top)
            (top / "prog").mkdir()
            (top / "prog/settings.cc").write_text(reader)
            if readme is not None:
                (top / "prog/README.md").write_text(readme)
            programs = {"prog": ("prog/README.md", ["prog/settings.cc"], {"Flag": "MAIN"})}
            return check.findings(top, programs)

    def test_every_form_of_key_is_found_and_a_full_reference_passes(self):
        self.assertEqual(self.findings(FULL_README), [])
        with tempfile.TemporaryDirectory() as top:
            (pathlib.Path(top) / "r.cc").write_text(READER)
            keys = {(s, k) for s, k, _ in check.keys_read(pathlib.Path(top), ["r.cc"], {"Flag": "MAIN"})}
        self.assertEqual(keys, {(None, "PORT"), (None, "IP"), (None, "CREATOR"), ("SERVICE", "INNER_NAME"),
                                ("MAIN", "ISDEBUG"), (None, "CARDTYPE")})

    def test_missing_or_misplaced_keys_are_named(self):
        cases = [
            # (README change, the text a finding must hold)
            (("| `PORT` | listening port |\n", ""), "PORT (prog/settings.cc:4) is in no settings table"),
            (("| `IP`, `CREATOR` |", "| `IP` |"), "CREATOR (prog/settings.cc:7)"),
            # INNER_NAME is read from [SERVICE]: under [MAIN] it is misplaced.
            (("### [SERVICE]", "### [OTHER]"), "INNER_NAME (prog/settings.cc:11) is read from [SERVICE]"),
            (("### [MAIN]", "### [OTHER]"), "ISDEBUG (prog/settings.cc:12) is read from [MAIN]"),
            # A table outside "## Settings" does not count.
            (("## Settings", "## Setup"), 'no "## Settings" heading'),
        ]
        # A key that is read and tabled only outside "## Settings" counts as missing.
        moved = FULL_README.replace("| `PORT` | listening port |\n", "").replace(
            "## Files", "## Files\n\n| `PORT` | x |\n")
        self.assertNotEqual(moved, FULL_README)
        self.assertTrue(any("PORT (prog/settings.cc:4) is in no settings table" in line
                            for line in self.findings(moved)), self.findings(moved))
        for (old, new), expected in cases:
            with self.subTest(change=old):
                self.assertIn(old, FULL_README)
                found = self.findings(FULL_README.replace(old, new))
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertTrue(any(expected in line for line in found), found)

    def test_no_readme_is_a_finding(self):
        found = self.findings(None)
        self.assertIn('prog/README.md: no "## Settings" heading (prog)', found)
        self.assertEqual(len(found), 1 + 6, found)

    def test_an_unknown_program_is_refused(self):
        result = subprocess.run([sys.executable, str(SCRIPT), str(SCRIPT.parent.parent), "NoSuchProgram"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2, result.stdout)
        self.assertIn("unknown program NoSuchProgram", result.stdout)


if __name__ == "__main__":
    unittest.main()
