"""The manual pages: mandoc finds nothing to warn about, man renders them, and each names every
section a user looks for and every option its tool takes."""

import os
import re
import subprocess
import unittest

SOURCE_DIR = os.environ.get("TESK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
MAN_DIR = os.path.join(SOURCE_DIR, "man")

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES"]
SECTIONS += ["EXIT STATUS", "EXAMPLES", "SEE ALSO"]
COMMON = ["conf", "access_key", "app_alias", "f", "l", "char_code", "delimiter", "title_header"]
COMMON += ["fields_file", "progress", "h", "help", "-help", "?", "-version", "version"]
COMMON += ["summary", "max_time"]
OPTIONS = {
    "teskimport": COMMON
    + ["attach_dir", "exec_user", "match_with_title", "import_type", "key_field_name"]
    + ["error_stop", "rejected_exit_code"],
    "teskexport": COMMON + ["group", "user", "filter_file"],
}
SETTINGS_KEYS = ["url", "basic_auth_userid", "basic_auth_password", "proxy_host", "proxy_port"]
SETTINGS_KEYS += ["proxy_auth_userid", "proxy_auth_password", "cert_file", "cert_key_file"]
SETTINGS_KEYS += ["cert_password", "server_ca", "access_key"]


class ManPageTest(unittest.TestCase):
    def test_LintFindsNothingToWarnAbout(self):
        for tool in list(OPTIONS) + ["tesk-decode-log"]:
            with self.subTest(tool):
                # Style notes are left out: they include cross references to pages (crontab(5),
                # the other tool's) that only an installed system has.
                lint = subprocess.run(
                    ["mandoc", "-T", "lint", "-W", "warning", os.path.join(MAN_DIR, tool + ".1")],
                    capture_output=True,
                    text=True,
                    timeout=60,
                )
                self.assertEqual((lint.returncode, lint.stdout, lint.stderr), (0, "", ""))

    def test_RenderedPageHoldsEverySectionAndOption(self):
        for tool, options in OPTIONS.items():
            with self.subTest(tool):
                shown = subprocess.run(
                    ["man", "-l", os.path.join(MAN_DIR, tool + ".1")],
                    capture_output=True,
                    text=True,
                    timeout=60,
                    env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", PAGER="cat"),
                )
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                text = shown.stdout
                self.assertTrue(text.startswith(tool.upper() + "(1)"), text[:200])
                # The volume of section 1, without groff's "BSD" in front of it.
                self.assertRegex(text.split("\n")[0], r"^\S+ +General Commands Manual +\S+$")
                headings = [line for line in text.splitlines() if re.match(r"^[A-Z][A-Z ]+$", line)]
                self.assertEqual(headings, SECTIONS)
                # Option names as written in the page, each with its leading "-".
                flags = set(re.findall(r"(?<![\w-])-([-\w?]+)", text))
                for name in options:
                    self.assertIn(name, flags)
                for key in SETTINGS_KEYS:
                    self.assertIn(key, text)


if __name__ == "__main__":
    unittest.main()
