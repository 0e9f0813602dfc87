"""What a run from a scheduler relies on: a mistyped option is refused before anything is sent,
the access key can come from the settings file, -progress off leaves only the end texts, and a
value typed in UTF-8 under a locale that reads code page 932 (cron's C locale) gets a hint."""

import os
import signal
import unittest

from e2e_support import (
    CP932,
    LOGIN,
    ON_WINDOWS,
    ROWS,
    UTF8,
    WAIT_SCALE,
    WINDOWS_CODE_PAGE,
    Installation,
    SandboxFixture,
    run_tool,
    settings_text,
    sjis,
)

IMPORT, EXPORT = "teskimport", "teskexport"
START = "cdbasetcmdimport"
POLL = "cdbcmdimportprocexisted"
XSTART = "cdbasetcmdexport"
XPOLL = "cdbasetcmdexportprocexisted"
XDOWN = "cdbasetexportfiledownload"
UPLOAD = "cdbasetcmdimportfileupload"

# The test catalogue's locale hint, added after a space.
HINT = " 値はコードページ 932 で読みました。LANG=C.UTF-8 を設定してください"

# Each case: name, tool, arguments, the exact standard error without its "\n". Every one ends
# with exit code 1, nothing on standard output and no request.
REFUSED = [
    (
        "DoubleDash",
        IMPORT,
        ["--conf", "tesk.conf", "-access_key", "key-crm", "-app_alias", "crm", "-f", "rows.csv"],
        "オプション --conf はありません (-conf のことですか)",
    ),
    (
        "FilterForFilterFile",
        EXPORT,
        LOGIN + ["-f", "out.csv", "-filter", "filter.json"],
        "オプション -filter はありません (-filter_file のことですか)",
    ),
    (
        "KeyfieldForKeyFieldName",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-keyfield", CP932.path("番号")],
        "オプション -keyfield はありません (-key_field_name のことですか)",
    ),
    # Each tool takes only its own options.
    (
        "ExportOptionInTheImport",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-group", "name"],
        "オプション -group はありません",
    ),
    ("NothingClose", EXPORT, LOGIN + ["-f", "out.csv", "-quiet", "yes"], "オプション -quiet はありません"),
    # Before the missing options and the settings file are looked at.
    ("BeforeAnythingElse", EXPORT, ["-conff", "none.conf"], "オプション -conff はありません (-conf のことですか)"),
    (
        "ProgressValue",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-progress", "quiet"],
        "オプション progress の値は on|off のどれかです",
    ),
]


def typed_in_utf8(text):
    """The argument that makes the program see text's UTF-8 bytes while it reads code page 932.
    Under Wine an argument is handed over in the program's ANSI code page, so it is given as
    what those bytes read as there."""
    raw = text.encode("utf-8")
    return raw.decode("cp932").encode("utf-8") if ON_WINDOWS else raw


class ScheduledRunTest(SandboxFixture, unittest.TestCase):
    root_prefix = "tesk-scheduled-"

    def workdir(self, conf=None, files=None):
        contents = {"rows.csv": ROWS, "filter.json": b'{"filter":{}}'}
        contents.update(files or {})
        return SandboxFixture.workdir(self, contents, conf)

    def test_UnknownOptionsAreRefusedBeforeAnythingIsSent(self):
        for name, tool, args, err in REFUSED:
            with self.subTest(name):
                d = self.workdir()
                self.sandbox.mark()
                result = run_tool(self.install.path(tool), args, d)
                self.assertEqual((result.code, result.out, result.err), (1, b"", sjis(err + "\n")))
                self.assertEqual(self.sandbox.new_records(), [])
                self.assertEqual(sorted(os.listdir(d)), ["filter.json", "rows.csv", "tesk.conf"])

    def test_AccessKeyFromTheSettingsFile(self):
        # Each case: the settings file's access_key line, the option's value (None: not
        # given), the key the login must carry (None: the run fails before it).
        cases = [
            ("access_key=key-crm", None, "key-crm"),
            ("access_key=wrong-key", "key-crm", "key-crm"),
            ("", None, None),
        ]
        url = settings_text(self.sandbox.url())
        for line, option, sent in cases:
            with self.subTest(line=line, option=option):
                d = self.workdir(conf=(url + line + "\n").encode())
                args = ["-conf", "tesk.conf", "-app_alias", "crm", "-f", "out.csv"]
                if option is not None:
                    args += ["-access_key", option]
                self.sandbox.mark()
                result = run_tool(self.install.path(EXPORT), args, d)
                records = self.sandbox.new_records()
                if sent is None:
                    self.assertEqual(
                        (result.code, result.out, result.err),
                        (1, b"", sjis("アクセスキーがありません\n")),
                    )
                    self.assertEqual(records, [])
                    continue
                self.assertEqual((result.code, result.err), (0, b""), result)
                self.assertEqual(
                    records[0]["fields"],
                    [["cmd", "login"], ["app_id", "@crm"], ["access_key", sent]],
                )

    def test_ProgressOffLeavesTheEndTexts(self):
        files = {"att/a.txt": b"a", "att/b.txt": b"b"}
        # Each case: tool, arguments after LOGIN, fault switches, exit code, standard output,
        # standard error (both without the progress lines).
        cases = [
            (IMPORT, ["-f", "rows.csv", "-attach_dir", "att"], {}, 0, "インポート完了\n", ""),
            (EXPORT, ["-f", "out.csv"], {}, 0, "エクスポート完了\n", ""),
            (
                EXPORT,
                ["-f", "out.csv"],
                {XPOLL: {"kind": "envelope", "errormessage": "E:Job lost"}},
                1,
                "",
                "Job lost\n",
            ),
            (
                IMPORT,
                ["-f", "rows.csv", "-attach_dir", "att"],
                {UPLOAD: {"kind": "envelope", "errormessage": "E:Disk full", "skip": 1}},
                1,
                "",
                "Disk full\n",
            ),
        ]
        for tool, args, faults, code, out, err in cases:
            with self.subTest(tool=tool, faults=faults):
                d = self.workdir(files=files)
                self.sandbox.set_faults(faults)
                result = run_tool(self.install.path(tool), LOGIN + args + ["-progress", "off"], d)
                self.assertEqual(
                    (result.code, result.out, result.err), (code, sjis(out), sjis(err))
                )

    def test_ProgressOffKeepsTheStopText(self):
        # Each case: tool, arguments after LOGIN, fault switches, the action whose request
        # triggers the SIGINT, standard output. The triggering request is held a while, so the
        # signal arrives while the job is polled.
        held = {"kind": "stall", "seconds": 3.0, "then": "reply", "times": 1}
        cases = [
            (
                IMPORT,
                ["-f", "rows.csv"],
                {START: {"kind": "never_ends"}, POLL: held},
                POLL,
                "インポート中断\n",
            ),
            (
                EXPORT,
                ["-f", "out.csv"],
                {XSTART: {"kind": "never_ends"}, XPOLL: held},
                XPOLL,
                "エクスポート中断\n",
            ),
        ]
        for tool, args, faults, trigger, out in cases:
            with self.subTest(tool=tool):
                d = self.workdir()
                self.sandbox.set_faults(faults)
                self.sandbox.mark()

                def interrupt(proc, trigger=trigger):
                    self.assertTrue(
                        self.sandbox.wait_for_count(trigger, 1, timeout=20 * WAIT_SCALE)
                    )
                    proc.send_signal(signal.SIGINT)

                result = run_tool(
                    self.install.path(tool),
                    LOGIN + args + ["-progress", "off"],
                    d,
                    on_start=interrupt,
                )
                self.sandbox.set_faults({})
                self.assertEqual((result.code, result.out, result.err), (1, sjis(out), b""))


class LocaleHintTest(SandboxFixture, unittest.TestCase):
    """Under the C locale local text is code page 932; a value typed in UTF-8 reads as other
    characters there, and the failure it causes says so."""

    root_prefix = "tesk-hint-"
    CSV = "番号,氏名\r\n1,山田\r\n".encode("cp932")

    def run_in(self, locale, tool, args, install=None):
        d = SandboxFixture.workdir(self, {"rows.csv": self.CSV})
        self.sandbox.mark()
        return run_tool((install or self.install).path(tool), LOGIN + args, d, locale=locale)

    def test_KeyFieldTypedInUtf8IsRefusedByTheServerWithTheHint(self):
        # The server is sent what the bytes read as in code page 932, and names it back.
        result = self.run_in(
            CP932, IMPORT, ["-f", "rows.csv", "-key_field_name", typed_in_utf8("番号")]
        )
        shown = "番号".encode("utf-8")
        self.assertEqual(
            (result.code, result.out, result.err),
            (1, b"", b"Unknown key field(" + shown + b")" + sjis(HINT) + b"\n"),
        )
        self.assertEqual(
            [r["action"] for r in self.sandbox.new_records()],
            ["login", START, "cdbasetcmdimportfileclean"],
        )
        # The same value in the locale's own code page goes in.
        result = self.run_in(CP932, IMPORT, ["-f", "rows.csv", "-key_field_name", CP932.path("番号")])
        self.assertEqual((result.code, result.err), (0, b""), result)

    def test_PathTypedInUtf8(self):
        bare = Installation(os.path.join(self.root, "bare"))
        # Each case: the path given to -fields_file, the installation, the exact standard error.
        cases = [
            (typed_in_utf8("顧客.txt"), self.install, sjis("ファイル 鬘ｧ螳｢.txt を読めません" + HINT + "\n")),
            # Without a catalogue both texts fall back to their codes.
            (typed_in_utf8("顧客.txt"), bare, b"Error[-8010021] Error[-8010007]\n"),
            # Shift_JIS, as the locale reads it, and plain ASCII: no hint.
            (CP932.path("顧客.txt"), self.install, sjis("ファイル 顧客.txt を読めません\n")),
            (b"none.txt", self.install, sjis("ファイル none.txt を読めません\n")),
        ]
        for path, install, err in cases:
            with self.subTest(path=path, install=install.root):
                result = self.run_in(
                    CP932, EXPORT, ["-f", "out.csv", "-fields_file", path], install
                )
                self.assertEqual((result.code, result.out, result.err), (1, b"", err))
                self.assertEqual(self.sandbox.new_records(), [])

    @unittest.skipIf(ON_WINDOWS, WINDOWS_CODE_PAGE)
    def test_NoHintInAUtf8Locale(self):
        result = self.run_in(UTF8, EXPORT, ["-f", "out.csv", "-fields_file", "顧客.txt".encode()])
        self.assertEqual(
            (result.code, result.out, result.err), (1, b"", "ファイル 顧客.txt を読めません\n".encode())
        )


if __name__ == "__main__":
    unittest.main()
