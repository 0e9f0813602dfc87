"""The run summary (-summary) of imports and exports that complete, reject rows, fail or are
stopped, each checked against the published schema; -rejected_exit_code and the values it and
-max_time refuse."""

import os
import signal
import unittest

from e2e_support import (
    CP932,
    LOGIN,
    PREFIX,
    WAIT_SCALE,
    SandboxFixture,
    run_tool,
    sjis,
)
from summary_check import read_summary, summary_subset

START = "cdbasetcmdimport"
POLL = "cdbcmdimportprocexisted"
STOP = "cdbasetcmdimportstop"

FILES = {
    "rows.csv": sjis("番号,氏名\r\n1,山田\r\n"),
    # The second row's number is no number: the server rejects that row.
    "mixed.csv": sjis("番号,氏名\r\n1,山田\r\nx,鈴木\r\n"),
    "att/a.txt": b"a",
    "att/b.txt": b"b",
}
# Names in the local code page (932 here): the summary holds them in UTF-8.
LOG = "ログ.log"
OUT = "出力.csv"
SUMMARY = "結果.json"
REJECTED_ROWS = sjis("\rインポート中 成功 1 件 失敗 1 件\nインポート完了\n")

# Each case: name, tool, arguments, fault switches, exit code, standard output, standard error
# (None: the summary's message text plus a line feed), the summary's members (server and
# durations are checked for every case).
CASES = [
    (
        "CompletedImport",
        "teskimport",
        ["-f", "rows.csv", "-attach_dir", "att", "-l", LOG],
        {},
        0,
        sjis("\r添付ファイル 1/2 件\r添付ファイル 2/2 件\n\rインポート中 成功 1 件\nインポート完了\n"),
        b"",
        {
            "tool": "teskimport",
            "exit_code": 0,
            "result": "completed",
            "message": None,
            "phase": "logout",
            "stopped_by": None,
            "job_stop_sent": False,
            "app_alias": "crm",
            "attachments": {"listed": 2, "uploaded": 2},
            "rows": {"imported": 1, "rejected": 0, "rejected_in_log": False},
            # Nothing to log after a clean run: the log file is left alone.
            "log_file": {"path": LOG, "written": False},
        },
    ),
    (
        "RejectedRowsIntoTheLog",
        "teskimport",
        ["-f", "mixed.csv", "-error_stop", "off", "-l", LOG],
        {},
        0,
        REJECTED_ROWS,
        b"",
        {
            "exit_code": 0,
            "result": "completed_with_rejected_rows",
            "message": None,
            "phase": "logout",
            "attachments": {"listed": 0, "uploaded": 0},
            "rows": {"imported": 1, "rejected": 1, "rejected_in_log": True},
            "log_file": {"path": LOG, "written": True},
        },
    ),
    (
        "RejectedRowsWithTheirExitCode",
        "teskimport",
        ["-f", "mixed.csv", "-error_stop", "off", "-rejected_exit_code", "3"],
        {},
        3,
        REJECTED_ROWS,
        b"",
        {
            "exit_code": 3,
            "result": "completed_with_rejected_rows",
            "rows": {"imported": 1, "rejected": 1, "rejected_in_log": False},
            "log_file": None,
        },
    ),
    (
        "AllRowsInWithTheExitCodeAsked",
        "teskimport",
        ["-f", "rows.csv", "-rejected_exit_code", "125"],
        {},
        0,
        sjis("\rインポート中 成功 1 件\nインポート完了\n"),
        b"",
        {"exit_code": 0, "result": "completed"},
    ),
    (
        "FailedLogin",
        "teskimport",
        ["-f", "rows.csv", "-l", LOG],
        {"login": {"kind": "envelope", "errorno": 1004, "errormessage": "E:Access key refused"}},
        1,
        b"",
        b"Access key refused\n",
        {
            "exit_code": 1,
            "result": "failed",
            "message": {"code": -8010020, "text": "Access key refused"},
            "phase": "login",
            "rows": {"imported": 0, "rejected": 0, "rejected_in_log": False},
            "log_file": {"path": LOG, "written": True},
        },
    ),
    (
        "OptionMissing",
        "teskexport",
        [],
        {},
        1,
        b"",
        sjis("オプション f がありません\n"),
        {
            "tool": "teskexport",
            "result": "failed",
            "message": {"code": -8010000, "text": "オプション f がありません"},
            "phase": "options",
            "server": None,
            "output_file": None,
            "log_file": None,
        },
    ),
    (
        "CompletedExport",
        "teskexport",
        ["-f", OUT],
        {},
        0,
        None,
        b"",
        {
            "tool": "teskexport",
            "exit_code": 0,
            "result": "completed",
            "message": None,
            "phase": "logout",
            "app_alias": "crm",
            "log_file": None,
        },
    ),
    (
        "ExportDownloadRefused",
        "teskexport",
        ["-f", OUT],
        {"cdbasetexportfiledownload": {"kind": "envelope", "errormessage": "E:Not ready"}},
        1,
        None,
        b"Not ready\n",
        {
            "result": "failed",
            "message": {"code": -8010020, "text": "Not ready"},
            "phase": "download",
            "output_file": {"path": OUT, "size": None},
        },
    ),
]


def local_arg(text):
    """A command-line argument as the tools read it under code page 932."""
    return CP932.path(text) if isinstance(text, str) and not text.isascii() else text


def summary_path(run_dir):
    return os.path.join(run_dir.encode(), CP932.path(SUMMARY))


class TeskSummaryTest(SandboxFixture, unittest.TestCase):
    root_prefix = "tesk-summary-"

    def run_case(self, tool, args, faults=None, on_start=None):
        d = self.workdir(FILES)
        self.sandbox.set_faults(faults or {})
        self.sandbox.mark()
        result = run_tool(
            self.install.path(tool),
            [local_arg(a) for a in LOGIN + args + ["-summary", SUMMARY]],
            d,
            on_start=on_start,
        )
        self.sandbox.set_faults({})
        return d, result

    def assertServer(self, summary):
        self.assertEqual(
            summary["server"],
            {
                "scheme": "http",
                "host": "127.0.0.1",
                "port": self.sandbox.port,
                "path": PREFIX + "/teskora.exe",
            },
        )

    def test_SummaryOfEachOutcome(self):
        for name, tool, args, faults, code, out, err, expected in CASES:
            with self.subTest(name):
                d, result = self.run_case(tool, args, faults)
                summary = read_summary(self, summary_path(d))
                self.assertEqual((result.code, result.err), (code, err))
                if out is not None:
                    self.assertEqual(result.out, out)
                self.assertEqual(summary_subset(summary, expected), expected)
                if summary["phase"] != "options":
                    self.assertServer(summary)
                if tool == "teskexport" and code == 0:
                    size = os.path.getsize(os.path.join(d.encode(), CP932.path(OUT)))
                    self.assertEqual(summary["output_file"], {"path": OUT, "size": size})
                self.assertEqual(summary["version"], self.version(tool))

    def version(self, tool):
        shown = run_tool(self.install.path(tool), ["--version"], self.root)
        return shown.out.decode("ascii").split(" ")[1]

    def test_StopBySigintWhilePolling(self):
        def interrupt(proc):
            self.assertTrue(self.sandbox.wait_for_count(POLL, 1, timeout=20 * WAIT_SCALE))
            proc.send_signal(signal.SIGINT)

        held = {
            START: {"kind": "never_ends"},
            POLL: {"kind": "stall", "seconds": 3.0, "then": "reply", "times": 1},
        }
        refused = {STOP: {"kind": "envelope", "errormessage": "E:Cannot stop"}}
        # Each case: name, fault switches besides the held job, standard error, the summary's
        # members that differ between a stop and a stop the server refused.
        cases = [
            (
                "Stopped",
                {},
                b"",
                {
                    "result": "stopped",
                    "message": {"code": -8010030, "text": "Error[-8010030]"},
                    "job_stop_sent": True,
                },
            ),
            (
                "StopRefused",
                refused,
                b"Cannot stop\n",
                {
                    "result": "failed",
                    "message": {"code": -8010020, "text": "Cannot stop"},
                    "job_stop_sent": False,
                },
            ),
        ]
        for name, faults, err, members in cases:
            with self.subTest(name):
                d, result = self.run_case(
                    "teskimport", ["-f", "rows.csv"], dict(held, **faults), interrupt
                )
                self.assertEqual((result.code, result.err), (1, err))
                summary = read_summary(self, summary_path(d))
                expected = dict(
                    members,
                    exit_code=1,
                    phase="job",
                    stopped_by="SIGINT",
                    rows={"imported": 1, "rejected": 0, "rejected_in_log": False},
                )
                self.assertEqual(summary_subset(summary, expected), expected)

    def test_SummaryThatCannotBeWrittenLeavesTheExitCode(self):
        d = self.workdir(FILES)
        result = run_tool(
            self.install.path("teskimport"),
            LOGIN + ["-f", "rows.csv", "-summary", CP932.path("無い/s.json")],
            d,
        )
        self.assertEqual(
            (result.code, result.out, result.err),
            (
                0,
                sjis("\rインポート中 成功 1 件\nインポート完了\n"),
                sjis("実行結果ファイル 無い/s.json を書き込めませんでした\n"),
            ),
        )
        self.assertEqual(sorted(os.listdir(d)), ["att", "mixed.csv", "rows.csv", "tesk.conf"])

    def test_ValuesRefused(self):
        # Each case: tool, option, value, the allowed values the message names.
        cases = [
            ("teskimport", "rejected_exit_code", "1", "2..125"),
            ("teskimport", "rejected_exit_code", "126", "2..125"),
            ("teskimport", "rejected_exit_code", "3x", "2..125"),
            ("teskimport", "rejected_exit_code", "0003", "2..125"),
            ("teskimport", "max_time", "0", "1..525600"),
            ("teskexport", "max_time", "1.5", "1..525600"),
            ("teskexport", "max_time", "525601", "1..525600"),
        ]
        for tool, option, value, allowed in cases:
            with self.subTest(option=option, value=value):
                d, result = self.run_case(tool, ["-f", "rows.csv", "-" + option, value])
                text = "オプション %s の値は %s のどれかです" % (option, allowed)
                self.assertEqual((result.code, result.out, result.err), (1, b"", sjis(text + "\n")))
                summary = read_summary(self, summary_path(d))
                self.assertEqual(
                    (summary["phase"], summary["message"]),
                    ("options", {"code": -8010000, "text": text}),
                )
                self.assertEqual(self.sandbox.new_records(), [])


if __name__ == "__main__":
    unittest.main()
