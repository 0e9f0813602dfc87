"""tesk-decode-log, the decoder the packages ship, held to tools/decode-log (the reference in
Python, which deciphers with the openssl command): the same output for made-up logs and for the
log of a failed run, in the console's code page; its usage and its failures."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from e2e_support import (
    CP932,
    LOCALES,
    ON_WINDOWS,
    RUNNER,
    RUN_TIMEOUT,
    SOURCE_DIR,
    UTF8,
    WINDOWS_CODE_PAGE,
    console_bytes,
    encrypt_line,
    free_port,
    in_code_page,
    locale_env,
    program,
    run_tool,
    settings_text,
)

DECODER = program("tesk-decode-log")
REFERENCE = os.path.join(SOURCE_DIR, "tools", "decode-log")


def reference(log):
    """What the reference decoder prints for the log (UTF-8 texts as they stand)."""
    result = subprocess.run(
        [sys.executable, REFERENCE], input=log, capture_output=True, check=True, timeout=60
    )
    return result.stdout


class DecodeLogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tesk-decode-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def write(self, name, data):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)
        return name

    def decode(self, args, locale=CP932):
        return run_tool(DECODER, args, self.root, locale=locale)

    def failed_run_log(self):
        """The log of an export that found no server: debug lines and the final message."""
        self.write(
            "closed.conf",
            settings_text("http://127.0.0.1:%d/ts/teskora.exe" % free_port()).encode(),
        )
        args = ["-conf", "closed.conf", "-access_key", "k", "-app_alias", "a", "-f", "o.csv"]
        failed = run_tool(
            program("teskexport"), args + ["-l", "failed.log"], self.root, "failed.log"
        )
        self.assertEqual(failed.code, 1, failed)
        return failed.log

    def test_SameTextAsTheReference(self):
        japanese = "サーバーとの通信に失敗しました。".encode()
        lines = [
            encrypt_line("2026/12/07 05:29:41.123 [TeskComClient][3]ret=[-16]".encode()),
            japanese,  # a plain text of the client
            b"",
            b"abcd",  # Base64, but not of whole blocks
            b"id,name,error\r",  # a row with its CR LF
            "1,山田\r".encode("cp932"),  # a row in Shift_JIS: no UTF-8, stays as it is
            encrypt_line(b"0123456789abcdef" * 2),  # a full block of padding
            encrypt_line(b"other pass phrase", passphrase=b"another"),
            encrypt_line(japanese) + b"\r",
            encrypt_line(bytes(range(65, 98))),
        ]
        logs = {
            "made.log": b"\n".join(lines) + b"\n" + encrypt_line(b"last, no line feed"),
            "failed.log": self.failed_run_log(),
            "empty.log": b"",
        }
        for name, log in logs.items():
            self.write(name, log)
            expected = reference(log)
            for locale in LOCALES:
                with self.subTest(log=name, locale=locale):
                    if ON_WINDOWS and locale is UTF8:
                        self.skipTest(WINDOWS_CODE_PAGE)
                    result = self.decode([name], locale)
                    self.assertEqual(
                        (result.code, result.out, result.err),
                        (0, in_code_page(expected, locale), b""),
                    )
        # The failed run's log says what failed, in plain text.
        self.assertRegex(
            reference(logs["failed.log"]).decode(), r"\d\.\d{3} \[TeskComHttp\]\[\d+\]cmd=\[login\]"
        )

    def test_ReadsStandardInput(self):
        log = encrypt_line(b"from standard input") + b"\nplain\n"
        proc = subprocess.run(
            RUNNER + [DECODER],
            input=log,
            capture_output=True,
            env=locale_env(CP932),
            timeout=RUN_TIMEOUT,
        )
        out = console_bytes(proc.stdout) if ON_WINDOWS else proc.stdout
        self.assertEqual(
            (proc.returncode, out, proc.stderr), (0, b"from standard input\nplain\n", b"")
        )

    def test_UsageAndFailures(self):
        help_result = self.decode(["--help"])
        usage = help_result.out
        self.assertTrue(usage.startswith(b"Usage: tesk-decode-log [LOGFILE]\n"), usage)
        manual = "doc\\tesk-decode-log.txt" if ON_WINDOWS else ": man tesk-decode-log"
        self.assertTrue(usage.decode("cp932").endswith(manual + "\n"), usage)
        cases = [
            (["-h"], (0, usage, b"")),
            (["--help"], (0, usage, b"")),
            (["a.log", "b.log"], (2, b"", usage)),
            (["-x"], (2, b"", usage)),
            (
                ["missing.log"],
                (1, b"", b"tesk-decode-log: cannot read the log file missing.log\n"),
            ),
            (
                [CP932.path("無い.log")],
                (1, b"", "tesk-decode-log: cannot read the log file 無い.log\n".encode("cp932")),
            ),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.decode(args)
                self.assertEqual((result.code, result.out, result.err), expected)


if __name__ == "__main__":
    unittest.main()
