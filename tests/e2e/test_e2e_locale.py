"""Which code page a run of the tools takes its local text in, decided once at start-up from the
locale: UTF-8 when the locale's character set is UTF-8, code page 932 for anything else (C,
POSIX, no locale variable at all as under cron)."""

import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import CATALOGUE, RUN_TIMEOUT, Installation

# Each case: the locale variables set (all others unset), the code page of the console text.
CASES = [
    ("NoLocaleAtAll", {}, "cp932"),
    ("C", {"LC_ALL": "C"}, "cp932"),
    ("Posix", {"LANG": "POSIX"}, "cp932"),
    ("CUtf8", {"LANG": "C.UTF-8"}, "utf-8"),
    # scripts/setup.sh generates it.
    ("JapaneseUtf8", {"LANG": "ja_JP.UTF-8"}, "utf-8"),
    ("LcAllOverridesLang", {"LC_ALL": "C", "LANG": "ja_JP.UTF-8"}, "cp932"),
    ("LcCtypeDecides", {"LANG": "C", "LC_CTYPE": "C.UTF-8"}, "utf-8"),
]


class LocaleDecisionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tesk-locale-")
        cls.install = Installation(os.path.join(cls.root, "inst"), CATALOGUE)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_ConsoleTextFollowsTheLocale(self):
        base = {k: v for k, v in os.environ.items() if k != "LANG" and not k.startswith("LC_")}
        for name, variables, encoding in CASES:
            for tool in ("teskimport", "teskexport"):
                with self.subTest(name, tool=tool):
                    # Without a single argument the usage would answer; -f alone leaves the
                    # catalogue's message for the missing -conf.
                    result = subprocess.run(
                        [self.install.path(tool), "-f", "x.csv"],
                        cwd=self.root,
                        env=dict(base, **variables),
                        capture_output=True,
                        stdin=subprocess.DEVNULL,
                        timeout=RUN_TIMEOUT,
                    )
                    self.assertEqual(
                        (result.returncode, result.stdout, result.stderr),
                        (1, b"", "オプション conf がありません\n".encode(encoding)),
                    )


if __name__ == "__main__":
    unittest.main()
