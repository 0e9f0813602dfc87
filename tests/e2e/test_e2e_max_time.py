"""-max_time against jobs the server never ends: after the bound the tools stop the job as a
stop signal does (stop command, incomplete text, rejected rows and discard for the import), exit
1, and their summaries say "stopped" by "max_time".

The bound is given in whole minutes, so this waits one real minute: both tools run at once,
so the minute is spent once. No test hook shortens it: what runs is what users run."""

import os
import threading
import unittest

from e2e_support import LOGIN, RUN_TIMEOUT, SandboxFixture, export_frames, run_tool, sjis
from summary_check import read_summary, summary_subset

START = "cdbasetcmdimport"
POLL = "cdbcmdimportprocexisted"
STOP = "cdbasetcmdimportstop"
ERRORS = "cdbasetimporterrordownload"
CLEAN = "cdbasetcmdimportfileclean"
XSTART = "cdbasetcmdexport"
XPOLL = "cdbasetcmdexportprocexisted"
XSTOP = "cdbasetcmdexportstop"

ONE_MINUTE_MS = 60000
PROGRESS = sjis("\rインポート中 成功 1 件")


class TeskMaxTimeTest(SandboxFixture, unittest.TestCase):
    root_prefix = "tesk-maxtime-"

    def test_JobsThatNeverEndAreStoppedAfterTheBound(self):
        self.sandbox.set_faults({START: {"kind": "never_ends"}, XSTART: {"kind": "never_ends"}})
        self.sandbox.mark()
        runs = {
            "teskimport": (
                ["-f", "rows.csv", "-l", "run.log"],
                {"rows.csv": sjis("番号,氏名\r\n1,山田\r\n")},
            ),
            "teskexport": (["-f", "out.csv"], {}),
        }
        results, dirs = {}, {}

        def run(tool):
            args, files = runs[tool]
            dirs[tool] = self.workdir(files)
            results[tool] = run_tool(
                self.install.path(tool),
                LOGIN + args + ["-max_time", "1", "-summary", "s.json"],
                dirs[tool],
                log_name="run.log",
                timeout=ONE_MINUTE_MS / 1000 + RUN_TIMEOUT,
            )

        threads = [threading.Thread(target=run, args=(tool,)) for tool in runs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.sandbox.set_faults({})
        self.assertEqual(sorted(results), sorted(runs))

        imported = results["teskimport"]
        self.assertEqual((imported.code, imported.err), (1, b""))
        # Every check showed the same count; then the stop's own lines.
        shown = imported.out[: -len(sjis("\nインポート中断\n"))]
        self.assertTrue(imported.out.endswith(sjis("\nインポート中断\n")), imported.out)
        self.assertEqual(shown, PROGRESS * (len(shown) // len(PROGRESS)))
        # The rejected rows were fetched (none), so nothing reached the log.
        self.assertIsNone(imported.log)

        exported = results["teskexport"]
        self.assertEqual((exported.code, exported.err), (1, b""))
        self.assertIsNotNone(export_frames(exported.out, "\rエクスポート中   \nエクスポート中断\n"))
        self.assertFalse(os.path.exists(os.path.join(dirs["teskexport"], "out.csv")))

        actions = [r["action"] for r in self.sandbox.new_records()]
        # The two runs' requests interleave; each tool's own order is what counts.
        own = {
            "teskimport": [a for a in actions if a in (START, POLL, STOP, ERRORS, CLEAN)],
            "teskexport": [a for a in actions if a in (XSTART, XPOLL, XSTOP)],
        }
        polls = own["teskimport"].count(POLL)
        self.assertEqual(own["teskimport"], [START] + [POLL] * polls + [STOP, ERRORS, CLEAN])
        xpolls = own["teskexport"].count(XPOLL)
        self.assertEqual(own["teskexport"], [XSTART] + [XPOLL] * xpolls + [XSTOP])
        # Stopped as by a signal: no logout.
        self.assertEqual(actions.count("login"), 2)
        self.assertNotIn("logout", actions)

        for tool in runs:
            with self.subTest(tool):
                summary = read_summary(self, os.path.join(dirs[tool], "s.json"))
                expected = {
                    "exit_code": 1,
                    "result": "stopped",
                    "phase": "job",
                    "stopped_by": "max_time",
                    "job_stop_sent": True,
                }
                self.assertEqual(summary_subset(summary, expected), expected)
                # The bound is a lower limit of the job's time, not a speed.
                self.assertGreaterEqual(summary["durations_ms"]["job"], ONE_MINUTE_MS)


if __name__ == "__main__":
    unittest.main()
