"""Retries (settings retry, retry_wait) against the sandbox server's fault switches: what is sent
again and what never is, the console, the log, the run summary, and a stop during a wait."""

import os
import signal
import subprocess
import unittest

from e2e_support import (
    DONE,
    LOGIN,
    ON_WINDOWS,
    ROWS,
    WAIT_SCALE,
    SandboxFixture,
    free_port,
    run_tool,
    settings_text,
    sjis,
    split_log,
)
from summary_check import read_summary

START = "cdbasetcmdimport"
POLL = "cdbcmdimportprocexisted"
STOP = "cdbasetcmdimportstop"
CLEAN = "cdbasetcmdimportfileclean"
ERRORS = "cdbasetimporterrordownload"
XSTART = "cdbasetcmdexport"
XPOLL = "cdbasetcmdexportprocexisted"
DOWNLOAD = "cdbasetexportfiledownload"
FAILED = "サーバーとの通信に失敗しました\n"
# A wait that would outlast every run's bound: a run that completes did not wait it.
LONG_WAIT = "60"


def actions(records):
    return [r["action"] for r in records]


def without_repeats(names):
    """names with each run of the same action kept once (the running checks repeat as the job
    takes its time)."""
    return [n for i, n in enumerate(names) if i == 0 or names[i - 1] != n]


class TeskRetryTest(SandboxFixture, unittest.TestCase):
    root_prefix = "tesk-retry-"

    def conf(self, **extra):
        return settings_text(self.sandbox.url(), **extra).encode()

    def run_import(self, conf, *args, timeout=None, on_start=None):
        d = self.workdir({"rows.csv": ROWS}, conf=conf)
        kwargs = {"on_start": on_start}
        if timeout is not None:
            kwargs["timeout"] = timeout
        result = run_tool(
            self.install.path("teskimport"),
            LOGIN + ["-f", "rows.csv", "-l", "run.log"] + list(args),
            d,
            log_name="run.log",
            **kwargs
        )
        return d, result

    def test_RunningCheckThatFailsTwiceIsAskedAgain(self):
        cases = [
            ("dropped", {"kind": "drop"}),
            ("reset", {"kind": "reset"}),
            ("gateway 502", {"kind": "http_status", "status": 502}),
            # The server's own wait wins over retry_wait's minute.
            ("503 with Retry-After", {"kind": "http_status", "status": 503, "retry_after": 0}),
        ]
        for name, fault in cases:
            with self.subTest(name):
                self.sandbox.set_faults({POLL: dict(fault, times=2)})
                self.sandbox.mark()
                retry_wait = LONG_WAIT if "retry_after" in fault else "0"
                d, result = self.run_import(
                    self.conf(retry="3", retry_wait=retry_wait),
                    "-summary",
                    "summary.json",
                    timeout=30 * WAIT_SCALE,
                )
                self.assertEqual(
                    (result.code, result.err, result.out),
                    (0, b"", sjis("再試行 1/3\n再試行 2/3\n") + DONE),
                )
                names = actions(self.sandbox.new_records())
                self.assertEqual(names.count(START), 1)
                self.assertEqual(without_repeats(names), ["login", START, POLL, ERRORS, "logout"])
                self.assertEqual(names.count(POLL), 3)
                retries = [m for _, m in split_log(result.log)[0] if m.startswith("[TeskRetry]")]
                self.assertEqual(len(retries), 2, retries)
                for n, message in enumerate(retries, 1):
                    self.assertIn("cmd=[%s]" % POLL, message)
                    self.assertIn("retry=[%d/3]" % n, message)
                summary = read_summary(self, os.path.join(d, "summary.json"))
                self.assertEqual((summary["result"], summary["retries"]), ("completed", 2))

    def test_WithoutRetryTheFirstFailureEndsTheRun(self):
        self.sandbox.set_faults({POLL: {"kind": "drop", "times": 2}})
        self.sandbox.mark()
        _, result = self.run_import(self.conf(), "-summary", "summary.json")
        self.assertEqual((result.code, result.err), (1, sjis(FAILED)))
        self.assertNotIn(sjis("再試行"), result.out)
        names = actions(self.sandbox.new_records())
        self.assertEqual(names[:3], ["login", START, POLL])
        self.assertEqual(names.count(POLL), 1)

    def test_WhatChangesTheServerIsNeverSentAgain(self):
        # Each request below went out whole before its failure: sending it again could start a
        # second job or stop one the first request already stopped.
        cases = [
            ("login", {"login": {"kind": "reset", "times": 1}}, ["login"]),
            ("job start", {START: {"kind": "drop", "times": 1}}, ["login", START]),
            (
                "job start, 503",
                {START: {"kind": "http_status", "status": 503, "times": 1}},
                ["login", START],
            ),
            # A status other than a gateway's is the server's answer, even for a read.
            (
                "running check, 500",
                {POLL: {"kind": "http_status", "status": 500, "times": 1}},
                ["login", START, POLL],
            ),
        ]
        for name, faults, sent in cases:
            with self.subTest(name):
                self.sandbox.set_faults(faults)
                self.sandbox.mark()
                _, result = self.run_import(self.conf(retry="3", retry_wait="0"))
                self.assertEqual(result.code, 1)
                self.assertNotIn(sjis("再試行"), result.out)
                names = actions(self.sandbox.new_records())
                self.assertEqual(names[: len(sent)], sent)
                for action in set(sent):
                    self.assertEqual(names.count(action), 1, names)

    def test_ExportDownloadBrokenOffStartsAgainFromItsBeginning(self):
        d = self.workdir()
        reference = run_tool(self.install.path("teskexport"), LOGIN + ["-f", "whole.csv"], d)
        self.assertEqual(reference.code, 0)
        with open(os.path.join(d, "whole.csv"), "rb") as f:
            whole = f.read()
        cases = [
            ("dropped", {"kind": "drop"}),
            # Part of the file arrived and was written before the reply broke off.
            ("cut short", {"kind": "short_body", "missing": 5}),
        ]
        for name, fault in cases:
            with self.subTest(name):
                self.sandbox.set_faults({DOWNLOAD: dict(fault, times=1)})
                self.sandbox.mark()
                d = self.workdir(conf=self.conf(retry="1", retry_wait="0"))
                result = run_tool(
                    self.install.path("teskexport"),
                    LOGIN + ["-f", "out.csv", "-progress", "off"],
                    d,
                    timeout=30 * WAIT_SCALE,
                )
                self.assertEqual(
                    (result.code, result.err, result.out),
                    (0, b"", sjis("再試行 1/1\nエクスポート完了\n")),
                )
                with open(os.path.join(d, "out.csv"), "rb") as f:
                    self.assertEqual(f.read(), whole)
                # The temporary file went into the file's place: nothing else is left.
                self.assertEqual(sorted(os.listdir(d)), ["out.csv", "tesk.conf"])
                names = without_repeats(actions(self.sandbox.new_records()))
                self.assertEqual(names, ["login", XSTART, XPOLL, DOWNLOAD, "logout"])

    def test_RefusedConnectionIsTriedAgainEvenForTheLogin(self):
        # Nothing listens on the port: no byte of the login ever went out.
        url = "http://127.0.0.1:%d/scripts/cbag/teskora.exe" % free_port()
        conf = settings_text(url, retry="2", retry_wait="0").encode()
        _, result = self.run_import(conf)
        self.assertEqual(result.code, 1)
        self.assertEqual(result.out, sjis("再試行 1/2\n再試行 2/2\n"))
        self.assertTrue(result.err.startswith(sjis(FAILED.rstrip("\n"))), result.err)

    def test_StopDuringTheWaitStopsTheJobAtOnce(self):
        self.sandbox.set_faults({START: {"kind": "never_ends"}, POLL: {"kind": "drop", "times": 1}})
        self.sandbox.mark()
        stop = signal.SIGINT if ON_WINDOWS else signal.SIGTERM

        def interrupt(proc):
            self.assertTrue(self.sandbox.wait_for_count(POLL, 1, timeout=20 * WAIT_SCALE))
            proc.send_signal(stop)

        # The wait is a minute long; the run's bound is shorter, so only a wait that the stop
        # ends lets the run finish.
        try:
            _, result = self.run_import(
                self.conf(retry="3", retry_wait=LONG_WAIT),
                timeout=30 * WAIT_SCALE,
                on_start=interrupt,
            )
        except subprocess.TimeoutExpired:
            self.fail("the stop did not end the retry's wait")
        self.assertEqual(
            (result.code, result.err, result.out), (1, b"", sjis("再試行 1/3\n\nインポート中断\n"))
        )
        self.assertEqual(
            actions(self.sandbox.new_records()), ["login", START, POLL, STOP, ERRORS, CLEAN]
        )


if __name__ == "__main__":
    unittest.main()
