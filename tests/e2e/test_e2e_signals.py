"""SIGINT, SIGTERM and SIGHUP while the tools start, log in, upload and poll: what is sent to
the server afterwards, what the console shows, and the exit code."""

import os
import signal
import subprocess
import unittest

from e2e_support import ON_WINDOWS, WAIT_SCALE, SandboxFixture, export_frames, run_tool, sjis, LOGIN

UPLOAD = "cdbasetcmdimportfileupload"
START = "cdbasetcmdimport"
POLL = "cdbcmdimportprocexisted"
STOP = "cdbasetcmdimportstop"
CLEAN = "cdbasetcmdimportfileclean"
ERRORS = "cdbasetimporterrordownload"
XSTART = "cdbasetcmdexport"
XPOLL = "cdbasetcmdexportprocexisted"
XSTOP = "cdbasetcmdexportstop"

# Each case: tool, arguments, fault switches, the action whose request (recorded as it arrives)
# triggers the signal, the signal, exit code, standard output, standard error, actions seen.
# The request that triggers the signal is held for STALL seconds, so the signal arrives while
# that request is still in progress however slowly the test itself gets to send it.
STALL = 3.0
CASES = [
    (
        "DuringUploads",
        "teskimport",
        ["-f", "rows.csv", "-attach_dir", "att"],
        {UPLOAD: {"kind": "stall", "seconds": STALL, "then": "reply", "skip": 1, "times": 1}},
        UPLOAD,
        2,
        signal.SIGINT,
        1,
        "\r添付ファイル 1/3 件\r添付ファイル 2/3 件\nインポート中断\n",
        "",
        ["login", UPLOAD, UPLOAD, CLEAN],
    ),
    # The poll in progress is finished and shown; no further poll follows.
    (
        "DuringImportPolling",
        "teskimport",
        ["-f", "rows.csv", "-l", "run.log"],
        {
            START: {"kind": "never_ends"},
            POLL: {"kind": "stall", "seconds": STALL, "then": "reply", "times": 1},
        },
        POLL,
        1,
        signal.SIGINT,
        1,
        "\rインポート中 成功 1 件\nインポート中断\n",
        "",
        ["login", START, POLL, STOP, ERRORS, CLEAN],
    ),
    # A poll that reports no rows either way prints nothing.
    (
        "NothingCountedYet",
        "teskimport",
        ["-f", "title.csv"],
        {
            START: {"kind": "never_ends"},
            POLL: {"kind": "stall", "seconds": STALL, "then": "reply", "times": 1},
        },
        POLL,
        1,
        signal.SIGINT,
        1,
        "\nインポート中断\n",
        "",
        ["login", START, POLL, STOP, CLEAN],
    ),
    (
        "StopFailsAfterTheSignal",
        "teskimport",
        ["-f", "rows.csv"],
        {
            START: {"kind": "never_ends"},
            POLL: {"kind": "stall", "seconds": STALL, "then": "reply", "times": 1},
            STOP: {"kind": "envelope", "errormessage": "E:Cannot stop"},
        },
        POLL,
        1,
        signal.SIGTERM,
        1,
        "\rインポート中 成功 1 件\n",
        "Cannot stop\n",
        ["login", START, POLL, STOP, CLEAN],
    ),
    # A closed terminal stops the run like SIGTERM: the job is stopped and its files discarded.
    (
        "HangUpDuringImportPolling",
        "teskimport",
        ["-f", "rows.csv", "-l", "run.log"],
        {
            START: {"kind": "never_ends"},
            POLL: {"kind": "stall", "seconds": STALL, "then": "reply", "times": 1},
        },
        POLL,
        1,
        signal.SIGHUP,
        1,
        "\rインポート中 成功 1 件\nインポート中断\n",
        "",
        ["login", START, POLL, STOP, ERRORS, CLEAN],
    ),
    # The job is skipped and the session closed; a run that did nothing is not a success.
    (
        "DuringLogin",
        "teskimport",
        ["-f", "rows.csv"],
        {"login": {"kind": "stall", "seconds": STALL, "then": "reply"}},
        "login",
        1,
        signal.SIGINT,
        1,
        "",
        "",
        ["login", "logout"],
    ),
]

# What every run directory holds besides the settings file "tesk.conf".
FILES = {
    "rows.csv": "番号,氏名\r\n1,山田\r\n".encode("cp932"),
    "title.csv": "番号,氏名\r\n".encode("cp932"),
    "att/a.txt": b"a",
    "att/b.txt": b"b",
    "att/c.txt": b"c",
}


# Why the start-up cases do not apply to the Windows programs.
POSIX_SIGNAL_MASKS = (
    "blocked and ignored signals inherited from the parent (sigprocmask, nohup) are POSIX "
    "only; Windows has no SIGHUP and Ctrl+C cannot be held back for a child"
)


class TeskSignalTest(SandboxFixture, unittest.TestCase):
    root_prefix = "tesk-signals-"

    def test_StopSignals(self):
        for name, tool, args, faults, trigger, nth, sig, code, out, err, expected in CASES:
            with self.subTest(name):
                d = self.workdir(FILES)
                self.sandbox.set_faults(faults)
                self.sandbox.mark()

                # Windows sends no SIGTERM to a program (only raise() does), and Wine ends the
                # process on one; Ctrl+C (SIGINT, which Wine delivers to the C runtime's
                # handler) takes the same stop path there.
                stop = signal.SIGINT if ON_WINDOWS else sig

                def interrupt(proc):
                    self.assertTrue(
                        self.sandbox.wait_for_count(trigger, nth, timeout=20 * WAIT_SCALE),
                        "request %d of %s did not arrive" % (nth, trigger),
                    )
                    proc.send_signal(stop)

                result = run_tool(
                    self.install.path(tool), LOGIN + args, d, log_name="run.log", on_start=interrupt
                )
                self.sandbox.set_faults({})
                self.assertEqual(
                    (result.code, result.err, result.out), (code, sjis(err), sjis(out))
                )
                recs = self.sandbox.new_records()
                self.assertEqual([r["action"] for r in recs], expected)
                self.assertBareCommands(recs)
                # A stopped run fetched no rows and failed nowhere: nothing to log.
                self.assertIsNone(result.log)

    def test_ExportStopShowsTheBlankFrameThenIncomplete(self):
        d = self.workdir(FILES)
        self.sandbox.set_faults({XSTART: {"kind": "never_ends"}})
        self.sandbox.mark()

        def interrupt(proc):
            self.assertTrue(self.sandbox.wait_for_count(XPOLL, 1, timeout=20 * WAIT_SCALE))
            proc.send_signal(signal.SIGINT)

        result = run_tool(
            self.install.path("teskexport"), LOGIN + ["-f", "out.csv"], d, on_start=interrupt
        )
        self.sandbox.set_faults({})
        self.assertEqual((result.code, result.err), (1, b""))
        shown = export_frames(result.out, "\rエクスポート中   \nエクスポート中断\n")
        self.assertTrue(shown is not None and shown >= 1, result.out.decode("cp932"))
        self.assertFalse(os.path.exists(os.path.join(d, "out.csv")))
        recs = self.sandbox.new_records()
        names = [r["action"] for r in recs]
        # The signal arrives while the tool waits between checks, which it must notice there; a
        # test slowed down by a loaded machine may let a further check pass before it sends it.
        checks = names.count(XPOLL)
        self.assertGreaterEqual(checks, 1)
        self.assertEqual(names, ["login", XSTART] + [XPOLL] * checks + [XSTOP])
        self.assertBareCommands(recs)

    @unittest.skipIf(ON_WINDOWS, POSIX_SIGNAL_MASKS)
    def test_StopPendingAtStartEndsTheRunBeforeTheLogin(self):
        # A stop that arrives before the program has taken over: held back (blocked and already
        # pending when the program starts), it reaches the program at its first step, which
        # must then end with exit code 1 and send nothing, whichever stop it is.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                d = self.workdir(FILES)
                self.sandbox.mark()

                def pending_stop(sig=sig):
                    signal.pthread_sigmask(signal.SIG_BLOCK, {sig})
                    os.kill(os.getpid(), sig)

                result = self.run_with_start_state(d, pending_stop)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", b""))
                self.assertEqual(self.sandbox.new_records(), [])

    @unittest.skipIf(ON_WINDOWS, POSIX_SIGNAL_MASKS)
    def test_HangUpIgnoredAtStartIsKeptIgnored(self):
        # Started under nohup: the user asked the run to outlive the terminal.
        d = self.workdir(FILES)
        self.sandbox.set_faults({"login": {"kind": "stall", "seconds": STALL, "then": "reply"}})
        self.sandbox.mark()

        def hang_up(proc):
            self.assertTrue(self.sandbox.wait_for_count("login", 1, timeout=20))
            proc.send_signal(signal.SIGHUP)

        result = self.run_with_start_state(
            d, lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN), hang_up
        )
        self.sandbox.set_faults({})
        self.assertEqual((result.returncode, result.stderr), (0, b""), result)
        self.assertEqual(
            [r["action"] for r in self.sandbox.new_records()], ["login", START, POLL, "logout"]
        )

    def run_with_start_state(self, d, prepare, on_start=None):
        """Runs an import whose process starts in the state prepare() sets up (run in the child
        before the program); on_start(proc) may act on the running program."""
        proc = subprocess.Popen(
            [self.install.path("teskimport")] + LOGIN + ["-f", "rows.csv"],
            cwd=d,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL,
            preexec_fn=prepare,
        )
        try:
            if on_start is not None:
                on_start(proc)
            out, err = proc.communicate(timeout=60)
        except BaseException:
            proc.kill()
            proc.communicate(timeout=10)
            raise
        return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)

    def assertBareCommands(self, recs):
        """The stop, clean-up, check and download commands carry the base parameters only."""
        # A login answered after a stall was recorded before its reply: its token shows only in
        # the requests that follow.
        login_reply = recs[0]["reply"].get("body")
        token = login_reply["STOKEN"] if login_reply else recs[1]["fields"][1][0]
        for rec in recs[1:]:
            if rec["action"] in (STOP, CLEAN, ERRORS, POLL, XPOLL, XSTOP, "logout"):
                self.assertEqual(
                    rec["fields"], [["cmd", rec["action"]], [token, "1"], ["app_id", "@crm"]]
                )


if __name__ == "__main__":
    unittest.main()
