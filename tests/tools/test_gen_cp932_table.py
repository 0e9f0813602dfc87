"""The committed code-page-932 tables are what the generator writes today."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get(
    "TESK_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)


class GenCp932TableTest(unittest.TestCase):
    def test_committed_tables_are_current(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(
                [
                    sys.executable,
                    os.path.join(SOURCE, "tools", "gen_cp932_table.py"),
                    "--out-dir",
                    out,
                ],
                check=True,
                timeout=120,
            )
            for name in ("cp932_table.h", "cp932_table.cc"):
                with open(os.path.join(out, name), encoding="ascii") as f:
                    fresh = f.read()
                with open(os.path.join(SOURCE, "base", name), encoding="ascii") as f:
                    committed = f.read()
                self.assertTrue(fresh == committed, name + " differs from the generator's output")


if __name__ == "__main__":
    unittest.main()
