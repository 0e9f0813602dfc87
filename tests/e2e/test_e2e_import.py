"""teskimport against the sandbox server: complete imports, what each request carried, rejected
rows in the log file, and what the console shows. Every case runs under LC_ALL=C (code page 932:
names on the command line, on disk and on the console in Shift_JIS) and under LC_ALL=C.UTF-8
(all of them in UTF-8); the CSV keeps its own -char_code either way."""

import base64
import os
import re
import subprocess
import sys
import unittest

from e2e_support import (
    CP932,
    ON_WINDOWS,
    PREFIX,
    ROWS,
    SOURCE_DIR,
    UTF8,
    SandboxFixture,
    path_of,
    run_tool,
    run_tool_peak_memory,
)

ATTACHMENTS = {  # relative path (as the tool sends it) -> content
    "a.txt": b"first attachment\n",
    "sub\\b.txt": "二番目の添付\n".encode("cp932"),
    "sub\\deep\\c.bin": bytes(range(256)),
    "Z.txt": b"listed after the subdirectory\n",
    "添付\\図面.txt": "名前も Shift_JIS".encode("cp932"),
}

# Its last byte in Shift_JIS is 0x5C, the trail byte of 表, which is not a separator.
ATTACH_DIR = "添付表"

# A Shift_JIS name with the NEC-selected code ED 40 (纊): converted to UTF-8 and back it comes
# out as the IBM code FA 5C, a name the directory does not hold.
NEC_SELECTED_NAME = b"\xed\x40.txt"


START = "cdbasetcmdimport"
POLL = "cdbcmdimportprocexisted"
ERRORS = "cdbasetimporterrordownload"
LOGIN = ["-conf", "tesk.conf", "-access_key", "key-crm", "-app_alias", "crm"]
# What the log holds after the rows when the logout is refused: decoded, with the time stamp
# and the position in the module masked.
LOGOUT_FAILURE_LINES = b"STAMP [TeskComHttp][N]cmd=[logout]ret=[9999]\nSession gone\n"


def actions(records):
    return [r["action"] for r in records]


class ImportCases(SandboxFixture):
    """The cases, run once per locale by the classes at the end."""

    root_prefix = "tesk-import-"
    locale = None

    def local(self, text):
        """text as the locale writes names and console text."""
        return self.locale.encode(text)

    def setUp(self):
        super().setUp()
        self.dir = self.workdir()

    def write(self, name, data):
        path = os.path.join(
            os.fsencode(self.dir), os.fsencode(name) if isinstance(name, str) else name
        )
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_import(self, *args, log=None):
        base = ["-conf", "tesk.conf", "-access_key", "key-crm", "-app_alias", "crm"]
        if log:
            base += ["-l", log]
        return run_tool(
            self.install.path("teskimport"),
            base + list(args),
            self.dir,
            log_name=log,
            locale=self.locale,
        )

    def test_CompleteImportWithAttachmentsInSubdirectories(self):
        for rel, data in ATTACHMENTS.items():
            self.write(self.locale.path(os.path.join(ATTACH_DIR, *rel.split("\\"))), data)
        # A link back up the tree is not listed inside itself again.
        os.symlink(
            "../..",
            os.path.join(
                os.fsencode(self.dir), self.locale.path(ATTACH_DIR), b"sub", b"deep", b"again"
            ),
        )
        csv = (
            "番号,氏名,担当,部署,資料\r\n"
            "1,山田 太郎,sato,営業部,a.txt\r\n"
            "2,田中 次郎,suzuki,D01,sub\\b.txt\r\n"
            "3,高橋 三郎,,,sub\\deep\\c.bin\r\n"
            "4,伊藤 四郎,,,添付\\図面.txt\r\n"
        ).encode("cp932")
        # Names typed on the command line are in the locale's code page.
        self.write(self.locale.path("顧客.csv"), csv)

        result = self.run_import(
            "-f",
            self.locale.path("顧客.csv"),
            "-attach_dir",
            self.locale.path(ATTACH_DIR),
            "-key_field_name",
            self.locale.path("番号"),
            "-error_stop",
            "off",
        )

        self.assertEqual((result.code, result.err), (0, b""), result)
        expected_out = self.local(
            "".join("\r添付ファイル %d/5 件" % n for n in range(1, 6)) + "\n\rインポート中 成功 4 件\nインポート完了\n"
        )
        self.assertEqual(result.out, expected_out)

        recs = self.sandbox.new_records()
        self.assertEqual(
            actions(recs),
            ["login"]
            + ["cdbasetcmdimportfileupload"] * 5
            + ["cdbasetcmdimport", "cdbcmdimportprocexisted", "logout"],
        )
        login, uploads, start, poll, logout = recs[0], recs[1:6], recs[6], recs[7], recs[8]
        token = login["reply"]["body"]["STOKEN"]
        sid = login["reply"]["body"]["rssid"]
        base = lambda action: [["cmd", action], [token, "1"], ["app_id", "@crm"]]

        self.assertEqual(
            login["fields"], [["cmd", "login"], ["app_id", "@crm"], ["access_key", "key-crm"]]
        )
        self.assertIsNone(login["cookie"])
        self.assertEqual(
            login["request_line"],
            "POST %s/duzudedada.exe/login/ HTTP/1.0" % self.sandbox.url()[: -len("/teskora.exe")],
        )
        for rec in recs[1:]:
            self.assertEqual(rec["cookie"], "lrzSid=%s;" % sid)

        self.assertEqual(
            [u["fields"] for u in uploads],
            [base("cdbasetcmdimportfileupload") + [["file_path", rel]] for rel in ATTACHMENTS],
        )
        for upload, (rel, data) in zip(uploads, ATTACHMENTS.items()):
            self.assertEqual(path_of(upload), PREFIX + "/teskr.exe/cdbasetcmdimportfileupload/")
            self.assertEqual(
                [(f["name"], f["filename"], f["content_type"]) for f in upload["files"]],
                [("attach", rel.split("\\")[-1], "application/unknown")],
            )
            self.assertEqual(base64.b64decode(upload["files"][0]["base64"]), data)

        self.assertEqual(path_of(start), PREFIX + "/teskr.exe/cdbasetcmdimport/")
        self.assertEqual(
            start["fields"],
            base("cdbasetcmdimport")
            + [
                ["char_code", "0"],
                ["char_sep", "0"],
                ["title_except", "1"],
                ["save_setting", "off"],
                ["proc_type", "update"],
                ["exec_user", "login"],
                ["error_stop", "off"],
                ["match_with_title", "on"],
                ["key_field_name", "番号"],
                ["attach_file_exist", "on"],
            ],
        )
        self.assertEqual(
            [(f["name"], f["filename"], f["content_type"]) for f in start["files"]],
            [("importfile", "顧客.csv", "application/unknown")],
        )
        self.assertEqual(base64.b64decode(start["files"][0]["base64"]), csv)

        self.assertEqual(path_of(poll), PREFIX + "/teskr.exe/cdbcmdimportprocexisted/")
        self.assertEqual(poll["fields"], base("cdbcmdimportprocexisted"))
        self.assertEqual(path_of(logout), PREFIX + "/lurmr.exe/logout/")
        self.assertEqual(logout["fields"], base("logout"))

    def test_RejectedRowsAreFetchedIntoTheLogFile(self):
        # The list's contents go out as they are; only its name is local text.
        self.write(self.locale.path("項目/一覧.txt"), "番号,氏名".encode("utf-8"))
        self.write("rows.csv", b"1,ok\r\nabc,bad number\r\n3,ok too\r\n")
        self.write("run.log", b"previous content\n")

        result = self.run_import(
            "-f",
            "rows.csv",
            "-fields_file",
            self.locale.path("項目/一覧.txt"),
            "-title_header",
            "off",
            "-char_code",
            "utf8n",
            "-delimiter",
            "comma",
            "-error_stop",
            "off",
            "-exec_user",
            "super",
            "-attach_dir",
            "nowhere",
            log="run.log",
        )

        self.assertEqual((result.code, result.err), (0, b""), result)
        self.assertEqual(result.out, self.local("\rインポート中 成功 2 件 失敗 1 件\nインポート完了\n"))
        recs = self.sandbox.new_records()
        # A missing attachment directory uploads nothing, though the setting says it was given.
        self.assertEqual(
            actions(recs),
            [
                "login",
                "cdbasetcmdimport",
                "cdbcmdimportprocexisted",
                "cdbasetimporterrordownload",
                "logout",
            ],
        )
        start, download = recs[1], recs[3]
        token = recs[0]["reply"]["body"]["STOKEN"]
        self.assertEqual(
            start["fields"][3:],
            [
                ["char_code", "1"],
                ["char_sep", "0"],
                ["title_except", "0"],
                ["save_setting", "off"],
                ["proc_type", "update"],
                ["exec_user", "super"],
                ["error_stop", "off"],
                ["match_with_title", "off"],
                ["fields", "番号,氏名"],
                ["attach_file_exist", "on"],
            ],
        )
        self.assertEqual(path_of(download), PREFIX + "/teskora.exe/cdbasetimporterrordownload/")
        self.assertEqual(
            download["fields"],
            [["cmd", "cdbasetimporterrordownload"], [token, "1"], ["app_id", "@crm"]],
        )
        # The rows exactly as the server sent them replace the old log file.
        self.assertEqual(
            result.log,
            'line,reason,data\r\n2,"""abc"" is not a number (番号)","abc,bad number"\r\n'.encode(
                "utf-8"
            ),
        )

    def test_ProgressLineFollowsTheCountsUntilTheEnd(self):
        # Two rows a second: the job takes about 6 s, so the polls every 2 s see it half done
        # even when a loaded machine makes the first one late.
        self.sandbox.set_faults({"job_speed": 2})
        rows = "".join("%d,r%d\r\n" % (n, n) for n in range(11, 23))
        self.write("rows.csv", ("番号,氏名\r\n" + rows).encode("cp932"))

        result = self.run_import("-f", "rows.csv")

        self.assertEqual((result.code, result.err), (0, b""), result)
        lines = self.locale.decode(result.out).split("\r")
        self.assertEqual(lines[0], "")
        self.assertEqual(lines[-1], "インポート中 成功 12 件\nインポート完了\n")
        # A poll may land between the last row and the job's end, so it can already see all 12.
        counts = [int(line.split()[2]) for line in lines[1:-1]]
        self.assertTrue(counts and counts == sorted(counts) and counts[0] < 12, lines)
        self.assertLessEqual(counts[-1], 12, lines)
        self.assertTrue(
            all(line == "インポート中 成功 %d 件" % c for line, c in zip(lines[1:-1], counts)), lines
        )
        start = self.sandbox.new_records()[1]
        self.assertEqual(start["fields"][-1], ["attach_file_exist", "off"])

    def test_AttachmentNamedWithANecSelectedCode(self):
        # A name as a Shift_JIS system writes it, whatever the locale of this run (under Wine the
        # disk holds its UTF-8 form, which the program lists as those same Shift_JIS bytes).
        name = CP932.path(NEC_SELECTED_NAME.decode("cp932")) if ON_WINDOWS else NEC_SELECTED_NAME
        self.write(os.path.join(b"att", name), b"nec")
        self.write("rows.csv", "番号,氏名,資料\r\n1,a,纊.txt\r\n".encode("cp932"))

        result = self.run_import("-f", "rows.csv", "-attach_dir", "att")

        recs = self.sandbox.new_records()
        if self.locale is CP932:
            # Opened by the name the listing gave; the server sees it in UTF-8.
            self.assertEqual((result.code, result.err), (0, b""), result)
            upload = recs[1]
            self.assertEqual(upload["fields"][-1], ["file_path", "纊.txt"])
            self.assertEqual(
                [(f["filename"], base64.b64decode(f["base64"])) for f in upload["files"]],
                [("纊.txt", b"nec")],
            )
        else:
            # In UTF-8 the name is no text at all: refused before login, not sent as mojibake.
            self.assertEqual(
                (result.code, result.out, result.err),
                (1, b"", self.local("添付ファイル att/?@.txt の名前が UTF-8 ではありません\n")),
            )
            self.assertEqual(recs, [])


@unittest.skipIf(ON_WINDOWS, "the memory of a program under Wine is mostly Wine's own")
class TeskImportManyRejectedRowsTest(SandboxFixture, unittest.TestCase):
    """Rejected rows many times the memory the tool may use go to the log file whole, where
    the log's other lines leave room for them."""

    root_prefix = "tesk-import-rows-"
    # The most the tool may hold at once, and rows twice that.
    MEMORY_KIB = 32 << 10
    ROW = '12,"""abc"" is not a number (番号)","abc,bad number %s"\r\n' % ("x" * 60)
    REPEAT = 2 * (MEMORY_KIB << 10) // len(ROW.encode("utf-8")) + 1

    def setUp(self):
        super().setUp()
        self.dir = self.workdir({"rows.csv": ROWS})
        self.rows = self.ROW.encode("utf-8") * self.REPEAT

    def run_import(self, run, **faults):
        """The import of one good row whose rejected rows the sandbox sends, by run_tool or
        run_tool_peak_memory, with further fault switches."""
        rows = {"kind": "http_status", "status": 200, "body": self.ROW, "repeat": self.REPEAT}
        self.sandbox.set_faults(dict({ERRORS: rows}, **faults))
        args = LOGIN + ["-f", "rows.csv", "-l", "run.log"]
        return run(self.install.path("teskimport"), args, self.dir, log_name="run.log")

    def test_RowsBeyondWhatTheToolMayHoldReachTheLogWhole(self):
        result, peak_kib = self.run_import(run_tool_peak_memory)
        self.assertEqual((result.code, result.err), (0, b""), result.err)
        self.assertTrue(result.log == self.rows, "log of %d bytes" % len(result.log or b""))
        self.assertLess(peak_kib, self.MEMORY_KIB)
        self.assertEqual(
            actions(self.sandbox.new_records()), ["login", START, POLL, ERRORS, "logout"]
        )

    def test_LinesAfterTheRowsFollowThemAsBefore(self):
        # A logout that fails after the rows: the log holds the rows, the failed request's
        # diagnostic lines and the message, in that order, as when the rows were held.
        result = self.run_import(
            run_tool, logout={"kind": "envelope", "errormessage": "E:Session gone"}
        )
        self.assertEqual((result.code, result.err), (1, "Session gone\n".encode()), result.err)
        decoded = subprocess.run(
            [sys.executable, os.path.join(SOURCE_DIR, "tools", "decode-log"), "run.log"],
            cwd=self.dir,
            capture_output=True,
            timeout=60,
            check=True,
        ).stdout
        self.assertTrue(decoded.startswith(self.rows), decoded[:200])
        tail = re.sub(
            rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} (\[\w+\])\[\d+\]",
            rb"STAMP \1[N]",
            decoded[len(self.rows) :],
            flags=re.M,
        )
        self.assertEqual(tail, LOGOUT_FAILURE_LINES)


class TeskImportCodePage932Test(ImportCases, unittest.TestCase):
    locale = CP932


class TeskImportUtf8Test(ImportCases, unittest.TestCase):
    locale = UTF8


if __name__ == "__main__":
    unittest.main()
