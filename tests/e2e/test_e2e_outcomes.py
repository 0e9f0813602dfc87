"""How every kind of run ends: each failing step of both tools, bad options and settings, the
catalogue fallbacks, and the log file's lines, as tables of cases against the sandbox server.
Every case runs under LC_ALL=C (code page 932) and LC_ALL=C.UTF-8: arguments, file names and
the console follow the locale; the log file's lines are UTF-8 in both."""

import os
import re
import subprocess
import sys
import unittest

from e2e_support import (
    ENAMETOOLONG,
    CP932,
    SOURCE_DIR,
    UTF8,
    Installation,
    SandboxFixture,
    export_frames,
    run_tool,
    settings_text,
    sjis,
    split_log,
)

IMPORT, EXPORT = "teskimport", "teskexport"
LOGIN = ["-access_key", "key-crm", "-app_alias", "crm"]
ROWS = "番号,氏名\r\n1,山田\r\n".encode("cp932")

UPLOAD = "cdbasetcmdimportfileupload"
START = "cdbasetcmdimport"
POLL = "cdbcmdimportprocexisted"
CLEAN = "cdbasetcmdimportfileclean"
ERRORS = "cdbasetimporterrordownload"
XSTART = "cdbasetcmdexport"
XPOLL = "cdbasetcmdexportprocexisted"
XDOWN = "cdbasetexportfiledownload"


class Animated(str):
    """Expected standard output of an export that got as far as polling: its progress lines
    (at least one), then this text."""


# Each case: the tool, its arguments after "-conf tesk.conf", the fault
# switches, the exact standard error (without its final "\n"), the exact standard output (or
# Animated), and the actions the server saw in order. Every failure ends with exit code 1.
CASES = [
    # Login, and the three ways a reply can fail.
    (
        "LoginRefused",
        IMPORT,
        ["-access_key", "wrong", "-app_alias", "crm", "-f", "rows.csv"],
        {},
        "Access key refused",
        "",
        ["login"],
    ),
    (
        "LoginHttpStatus",
        IMPORT,
        LOGIN + ["-f", "rows.csv"],
        {"login": {"kind": "http_status", "status": 500}},
        "HTTP 500 サーバーエラー",
        "",
        ["login"],
    ),
    (
        "LoginReplyNotJson",
        EXPORT,
        LOGIN + ["-f", "out.csv"],
        {"login": {"kind": "not_json"}},
        "サーバーとの通信に失敗しました",
        "",
        ["login"],
    ),
    (
        "LoginServerMessageWithAddition",
        EXPORT,
        LOGIN + ["-f", "out.csv"],
        {"login": {"kind": "envelope", "errormessage": "E:Locked", "errmsgadd": "app 5"}},
        "Locked(app 5)",
        "",
        ["login"],
    ),
    # Import steps.
    (
        "SecondUploadFails",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-attach_dir", "att"],
        {
            UPLOAD: {
                "kind": "envelope",
                "errormessage": "E:Disk full",
                "errmsgadd": "quota",
                "skip": 1,
            }
        },
        "Disk full(quota)",
        "\r添付ファイル 1/3 件\n",
        ["login", UPLOAD, UPLOAD, CLEAN],
    ),
    # Refused before the login rather than uploading only part of the tree.
    (
        "AttachmentPathTooLong",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-attach_dir", "long"],
        {},
        "添付ファイルのフォルダーを読めません",
        "",
        [],
    ),
    (
        "DataFileMissing",
        IMPORT,
        LOGIN + ["-f", "missing.csv"],
        {},
        "ファイル missing.csv を読めません",
        "",
        ["login", CLEAN],
    ),
    (
        "DataFileMissingAtAJapanesePath",
        IMPORT,
        LOGIN + ["-f", "データ/名簿.csv"],
        {},
        "ファイル データ/名簿.csv を読めません",
        "",
        ["login", CLEAN],
    ),
    # Found readable when added, it fails when the request's length is counted, before any
    # byte of the request goes out: the server sees no request at all.
    (
        "DataFileIsADirectory",
        IMPORT,
        LOGIN + ["-f", "att"],
        {},
        "ファイル att を読めません",
        "",
        ["login", CLEAN],
    ),
    (
        "StartRefused",
        IMPORT,
        LOGIN + ["-f", "badtitle.csv"],
        {},
        "Unknown column title(不明)",
        "",
        ["login", START, CLEAN],
    ),
    (
        "PollReportsAFailedJob",
        IMPORT,
        LOGIN + ["-f", "rows.csv"],
        {POLL: {"kind": "self_message", "text": "ジョブが異常終了しました"}},
        "ジョブが異常終了しました",
        "\n",
        ["login", START, POLL, CLEAN],
    ),
    (
        "ErrorRowsCannotBeFetched",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-l", "run.log"],
        {ERRORS: {"kind": "http_status", "status": 500}},
        "HTTP 500 サーバーエラー\nエラー行を取得できません",
        "\rインポート中 成功 1 件\nインポート完了\n",
        ["login", START, POLL, ERRORS, CLEAN],
    ),
    # A status other than 200 without a length is that status, not rejected rows.
    (
        "ErrorRowsAnsweredWithLoginPage",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-l", "run.log"],
        {
            ERRORS: {
                "kind": "raw",
                "bytes": "HTTP/1.0 401 Unauthorized\r\n\r\n<html>please log in</html>",
            }
        },
        "HTTP 401 認証が必要です\nエラー行を取得できません",
        "\rインポート中 成功 1 件\nインポート完了\n",
        ["login", START, POLL, ERRORS, CLEAN],
    ),
    # Replies that cannot be read as they came: named as such, at once.
    (
        "LoginReplyCutInItsHead",
        IMPORT,
        LOGIN + ["-f", "rows.csv"],
        {"login": {"kind": "raw", "bytes": "HTTP/1.0 200 OK\r\nContent-Ty"}},
        "サーバーの応答が壊れています",
        "",
        ["login"],
    ),
    (
        "LoginReplyWithTwoLengths",
        EXPORT,
        LOGIN + ["-f", "out.csv"],
        {
            "login": {
                "kind": "raw",
                "bytes": "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 20\r\n\r\n{}",
            }
        },
        "サーバーの応答が壊れています",
        "",
        ["login"],
    ),
    (
        "LoginReplyChunked",
        EXPORT,
        LOGIN + ["-f", "out.csv"],
        {
            "login": {
                "kind": "raw",
                "bytes": "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
            }
        },
        "サーバーの応答の形式を読めません",
        "",
        ["login"],
    ),
    # Whatever the coding of its body, a status other than 200 is that status.
    (
        "LoginHttpStatusChunked",
        IMPORT,
        LOGIN + ["-f", "rows.csv"],
        {
            "login": {
                "kind": "raw",
                "bytes": "HTTP/1.0 401 Unauthorized\r\nTransfer-Encoding: chunked\r\n\r\n"
                "1a\r\n<html>please log in</html>\r\n0\r\n\r\n",
            }
        },
        "HTTP 401 認証が必要です",
        "",
        ["login"],
    ),
    # A gigabyte announced: refused before a byte of it is read or memory is taken.
    (
        "LoginReplyOversized",
        IMPORT,
        LOGIN + ["-f", "rows.csv"],
        {
            "login": {
                "kind": "raw",
                "bytes": "HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n{",
            }
        },
        "サーバーの応答が大きすぎます",
        "",
        ["login"],
    ),
    (
        "ImportLogoutFails",
        IMPORT,
        LOGIN + ["-f", "rows.csv"],
        {"logout": {"kind": "envelope", "errormessage": "E:Session gone"}},
        "Session gone",
        "\rインポート中 成功 1 件\nインポート完了\n",
        ["login", START, POLL, "logout"],
    ),
    # Export steps.
    (
        "ExportStartRefused",
        EXPORT,
        LOGIN + ["-f", "out.csv", "-fields_file", "unknown-field.txt"],
        {},
        "Unknown field(不明)",
        "",
        ["login", XSTART],
    ),
    (
        "ExportPollFails",
        EXPORT,
        LOGIN + ["-f", "out.csv"],
        {XPOLL: {"kind": "http_status", "status": 500}},
        "HTTP 500 サーバーエラー",
        Animated("\rエクスポート中   \n"),
        ["login", XSTART, XPOLL],
    ),
    (
        "ExportDownloadFails",
        EXPORT,
        LOGIN + ["-f", "out.csv"],
        {XDOWN: {"kind": "http_status", "status": 500}},
        "HTTP 500 サーバーエラー",
        Animated("\rエクスポート中   \n"),
        ["login", XSTART, XPOLL, XDOWN],
    ),
    (
        # The server's failing envelope answered with HTTP 200 is its refusal, never the file.
        "ExportDownloadRefused",
        EXPORT,
        LOGIN + ["-f", "out.csv"],
        {XDOWN: {"kind": "envelope", "errormessage": "E:Export expired"}},
        "Export expired",
        Animated("\rエクスポート中   \n"),
        ["login", XSTART, XPOLL, XDOWN],
    ),
    (
        "ExportDownloadEmpty",
        EXPORT,
        LOGIN + ["-f", "out.csv"],
        {XDOWN: {"kind": "http_status", "status": 200, "body": ""}},
        "サーバーの応答が壊れています",
        Animated("\rエクスポート中   \n"),
        ["login", XSTART, XPOLL, XDOWN],
    ),
    (
        "ExportLogoutFails",
        EXPORT,
        LOGIN + ["-f", "out.csv"],
        {"logout": {"kind": "envelope", "errormessage": "E:Bye"}},
        "Bye",
        Animated("\rエクスポート中   \nエクスポート完了\n"),
        ["login", XSTART, XPOLL, XDOWN, "logout"],
    ),
    # Options: nothing reaches the server.
    (
        "AccessKeyWithoutValue",
        IMPORT,
        ["-access_key", "-app_alias", "crm", "-f", "rows.csv"],
        {},
        # Dropped, and the settings file has no access_key either.
        "アクセスキーがありません",
        "",
        [],
    ),
    (
        "AppAliasMissing",
        EXPORT,
        ["-access_key", "k", "-f", "out.csv"],
        {},
        "オプション app_alias がありません",
        "",
        [],
    ),
    ("DataFileOptionMissing", EXPORT, LOGIN, {}, "オプション f がありません", "", []),
    (
        "CharCodeInCapitals",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-char_code", "UTF8"],
        {},
        "オプション char_code の値は sjis|utf8n|utf8 のどれかです",
        "",
        [],
    ),
    (
        "DelimiterUnknown",
        EXPORT,
        LOGIN + ["-f", "out.csv", "-delimiter", "semicolon"],
        {},
        "オプション delimiter の値は comma|tab のどれかです",
        "",
        [],
    ),
    (
        "TitleHeaderUnknown",
        EXPORT,
        LOGIN + ["-f", "out.csv", "-title_header", "yes"],
        {},
        "オプション title_header の値は on|off のどれかです",
        "",
        [],
    ),
    (
        "FieldsFileEmpty",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-fields_file", "empty.txt"],
        {},
        "ファイル empty.txt を読めません",
        "",
        [],
    ),
    (
        "FieldsFileEmptyAtAJapanesePath",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-fields_file", "空/項目.txt"],
        {},
        "ファイル 空/項目.txt を読めません",
        "",
        [],
    ),
    (
        "ExecUserUnknown",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-exec_user", "root"],
        {},
        "オプション exec_user の値は login|super のどれかです",
        "",
        [],
    ),
    (
        "MatchWithTitleOffWithoutFields",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-match_with_title", "off"],
        {},
        "fields_file なしで match_with_title off は使えません",
        "",
        [],
    ),
    (
        "ImportTypeInCapitals",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-import_type", "Update"],
        {},
        "オプション import_type の値は update|delete のどれかです",
        "",
        [],
    ),
    (
        "ErrorStopUnknown",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-error_stop", "1"],
        {},
        "オプション error_stop の値は on|off のどれかです",
        "",
        [],
    ),
    (
        "GroupKindInCapitals",
        EXPORT,
        LOGIN + ["-f", "out.csv", "-group", "Name"],
        {},
        "オプション group の値は id|org_code|name のどれかです",
        "",
        [],
    ),
    (
        "UserKindUnknown",
        EXPORT,
        LOGIN + ["-f", "out.csv", "-user", "org_code"],
        {},
        "オプション user の値は id|login|name のどれかです",
        "",
        [],
    ),
    (
        "FilterFileNotAnObject",
        EXPORT,
        LOGIN + ["-f", "out.csv", "-filter_file", "array.json"],
        {},
        "フィルターファイル array.json が正しくありません",
        "",
        [],
    ),
    # Nested deeper than any filter: refused, where writing it back would exhaust the stack.
    (
        "FilterFileTooDeep",
        EXPORT,
        LOGIN + ["-f", "out.csv", "-filter_file", "deep.json"],
        {},
        "フィルターファイル deep.json が正しくありません",
        "",
        [],
    ),
    (
        # A missing file is named as unreadable, like every other input file.
        "FilterFileMissing",
        EXPORT,
        LOGIN + ["-f", "out.csv", "-filter_file", "nofile.json"],
        {},
        "ファイル nofile.json を読めません",
        "",
        [],
    ),
]

# Only in a UTF-8 locale: names typed in Shift_JIS (bytes that are no UTF-8) are refused, naming
# the option, before anything reaches the server. In code page 932 they are ordinary names.
UTF8_CASES = [
    (
        "ShiftJisKeyFieldInAUtf8Locale",
        IMPORT,
        LOGIN + ["-f", "rows.csv", "-key_field_name", sjis("番号")],
        {},
        "オプション key_field_name の値が UTF-8 ではありません",
        "",
        [],
    ),
    (
        "ShiftJisPathInAUtf8Locale",
        EXPORT,
        LOGIN + ["-f", sjis("出力.csv")],
        {},
        "オプション f の値が UTF-8 ではありません",
        "",
        [],
    ),
]

# Settings files: name -> (settings text, or None for a missing file; the exact standard error).
SETTINGS_CASES = [
    ("SettingsFileMissing", None, "ファイル missing.conf を読めません"),
    ("UrlMissing", "basic_auth_userid=u\n", "設定 url がありません"),
    ("UrlEmpty", "url=\n", "設定 url がありません"),
    (
        "ProxyPortNotANumber",
        "url=http://127.0.0.1:1/x/teskora.exe\nproxy_host=127.0.0.1\nproxy_port=abc\n",
        "設定 proxy_port が正しくありません",
    ),
    (
        "ProxyPortZero",
        "url=http://127.0.0.1:1/x/teskora.exe\nproxy_host=127.0.0.1\nproxy_port=0\n",
        "設定 proxy_port が正しくありません",
    ),
    # A line break in the url would become a request header of its own.
    (
        "UrlWithContinuationLine",
        "url=http://127.0.0.1:1/x/teskora.exe\n\tX-Injected: 1\n",
        "設定 url に制御文字があります",
    ),
    (
        "ProxyUserWithControlCharacter",
        "url=http://127.0.0.1:1/x/teskora.exe\nproxy_host=127.0.0.1\nproxy_port=1\n"
        "proxy_auth_userid=a\x01b\n",
        "設定 proxy_auth_userid に制御文字があります",
    ),
    # 2^32 + 80 must not wrap to port 80.
    (
        "UrlPortBeyondRange",
        "url=http://127.0.0.1:4294967376/x/teskora.exe\n",
        "url のポート番号が正しくありません",
    ),
    ("UrlPortWithJunk", "url=http://127.0.0.1:1x/x/teskora.exe\n", "url のポート番号が正しくありません"),
    (
        "UrlWithUserInformation",
        "url=http://alice:secret@127.0.0.1:1/x/teskora.exe\n",
        "url にユーザー情報は書けません",
    ),
]


def actions(records):
    return [r["action"] for r in records]


# What every run directory holds besides the settings file "tesk.conf".
FILES = {
    "rows.csv": ROWS,
    "badtitle.csv": "番号,不明\r\n1,x\r\n".encode("cp932"),
    "empty.txt": b"",
    "unknown-field.txt": "不明".encode("utf-8"),
    "array.json": b'[{"filter": 1}]',
    "deep.json": b'{"filter":' + b"[" * 100000 + b"]" * 100000 + b"}",
    "att/a.txt": b"a",
    "att/b.txt": b"b",
    "att/c.txt": b"c",
    # A file beside a chain of subdirectories whose fifth level no longer fits the listing's
    # 1024-byte path.
    "long/a.txt": b"a",
    "long/" + "/".join(["d" * 250] * 5) + "/deep.txt": b"d",
}
# Files whose names are local text: written in the locale's code page.
LOCAL_FILES = {"空/項目.txt": b""}


class OutcomeCases(SandboxFixture):
    """The cases, run once per locale by the classes at the end."""

    root_prefix = "tesk-outcomes-"
    locale = None

    def local(self, text):
        """text as the locale writes names and console text; bytes stay as they are."""
        return text if isinstance(text, bytes) else self.locale.encode(text)

    def local_path(self, text):
        """text as a file name or argument on this machine's side; bytes stay as they are."""
        return text if isinstance(text, bytes) else self.locale.path(text)

    def run_tool(self, executable, args, cwd, **kwargs):
        return run_tool(
            executable, [self.local_path(a) for a in args], cwd, locale=self.locale, **kwargs
        )

    def workdir(self, settings=None):
        d = SandboxFixture.workdir(self, FILES, settings)
        for name, data in LOCAL_FILES.items():
            path = os.path.join(os.fsencode(d), self.local_path(name))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        return d

    def test_EveryFailingStepEndsWithItsMessage(self):
        cases = CASES + (UTF8_CASES if self.locale is UTF8 else [])
        for name, tool, args, faults, err, out, expected_actions in cases:
            with self.subTest(name):
                d = self.workdir()
                self.sandbox.set_faults(faults)
                self.sandbox.mark()
                argv = ["-conf", "tesk.conf"] + args
                result = self.run_tool(self.install.path(tool), argv, d, log_name="run.log")
                self.sandbox.set_faults({})
                self.assertEqual(result.code, 1, result)
                self.assertEqual(result.err, self.local(err + "\n"))
                if isinstance(out, Animated):
                    shown = export_frames(result.out, out, self.locale)
                    self.assertTrue(shown is not None and shown >= 1, result)
                else:
                    self.assertEqual(result.out, self.local(out))
                self.assertEqual(actions(self.sandbox.new_records()), expected_actions)
                if "-l" in argv:
                    # The log file ends with the message as printed.
                    self.assertTrue(result.log.endswith((err + "\n").encode("utf-8")), result.log)
                if tool == EXPORT and "logout" not in expected_actions:
                    self.assertFalse(os.path.exists(os.path.join(d, "out.csv")))

    def test_AttachmentRemovedAfterTheListing(self):
        d = self.workdir()
        self.sandbox.set_faults(
            {UPLOAD: {"kind": "stall", "seconds": 3.0, "then": "reply", "times": 1}}
        )
        self.sandbox.mark()

        def remove_second(proc):
            self.assertTrue(self.sandbox.wait_for_count(UPLOAD, 1, timeout=20))
            os.remove(os.path.join(d, "att", "b.txt"))

        result = self.run_tool(
            self.install.path(IMPORT),
            ["-conf", "tesk.conf"]
            + LOGIN
            + ["-f", "rows.csv", "-attach_dir", "att", "-l", "run.log"],
            d,
            log_name="run.log",
            on_start=remove_second,
        )
        self.sandbox.set_faults({})
        # The message names the file as it was looked for, with "/" between every level.
        self.assertEqual(
            (result.code, result.out, result.err),
            (1, self.local("\r添付ファイル 1/3 件\n"), self.local("ファイル att/b.txt を読めません\n")),
        )
        self.assertEqual(actions(self.sandbox.new_records()), ["login", UPLOAD, CLEAN])
        debug, plain = split_log(result.log)
        self.assertEqual(len(debug), 1, debug)
        self.assertRegex(debug[0][1], r"^\[TeskHttpImportFileUpload\]\[\d+\]ret\[-9\]$")
        self.assertEqual(plain, ["ファイル att/b.txt を読めません".encode("utf-8")])

    def test_BadSettingsStopTheRunBeforeTheServer(self):
        for name, settings, err in SETTINGS_CASES:
            with self.subTest(name):
                d = self.workdir(settings.encode() if settings is not None else None)
                conf = "tesk.conf" if settings is not None else "missing.conf"
                self.sandbox.mark()
                result = self.run_tool(
                    self.install.path(IMPORT), ["-conf", conf] + LOGIN + ["-f", "rows.csv"], d
                )
                self.assertEqual(
                    (result.code, result.out, result.err), (1, b"", self.local(err + "\n"))
                )
                self.assertEqual(self.sandbox.new_records(), [])

    def test_UrlWithoutProgramPathSendsNothing(self):
        # The program name each command puts in place of the url's would land in the host
        # name: the login with the access key would reach the proxy (here the sandbox) for
        # another host. Refused with the settings, before any connection.
        for url in ["http://gw.example.test:8080", "https://groupware.example.com", "https:/"]:
            with self.subTest(url):
                d = self.workdir(
                    settings_text(
                        url, proxy_host="127.0.0.1", proxy_port=self.sandbox.port
                    ).encode()
                )
                self.sandbox.mark()
                result = self.run_tool(
                    self.install.path(EXPORT),
                    ["-conf", "tesk.conf"] + LOGIN + ["-f", "out.csv"],
                    d,
                )
                self.assertEqual(
                    (result.code, result.out, result.err),
                    (1, b"", self.local("設定 url にプログラムのパスがありません\n")),
                )
                self.assertEqual(self.sandbox.new_records(), [])

    def test_SettingsPathTooLong(self):
        d = self.workdir()
        result = self.run_tool(
            self.install.path(EXPORT), ["-conf", "x" * 1024] + LOGIN + ["-f", "out.csv"], d
        )
        self.assertEqual((result.code, result.err), (1, self.local("設定ファイルのパスが長すぎます\n")))

    def test_CatalogueFallbacks(self):
        cases = [  # catalogue text (None: no catalogue file), standard error
            (None, "Error[-8010001]"),
            ("# nothing that fits\nimport_complete=done\n", "Error[-8010001]"),
            ("message_other=エラー $code$ ($code$)\n", "エラー -8010001 (-8010001)"),
            ("message_other=x\nmessage-8010001=option $name$\n", "option conf"),
        ]
        for i, (catalogue, err) in enumerate(cases):
            with self.subTest(catalogue=catalogue):
                install = Installation(os.path.join(self.root, "fallback%d" % i), catalogue)
                result = self.run_tool(install.path(IMPORT), ["-f", "rows.csv"], self.workdir())
                self.assertEqual(
                    (result.code, result.out, result.err), (1, b"", self.local(err + "\n"))
                )

    def test_LogFileDebugLinesDecryptToTheirFormats(self):
        cases = [  # arguments, the debug lines (site numbers masked), the plain lines
            (
                [
                    "-conf",
                    "tesk.conf",
                    "-access_key",
                    "wrong",
                    "-app_alias",
                    "crm",
                    "-f",
                    "rows.csv",
                ],
                [r"\[TeskComHttp\]\[\d+\]cmd=\[login\]ret=\[1004\]"],
                ["Access key refused"],
            ),
            (
                ["-conf", "nofile.conf"] + LOGIN + ["-f", "rows.csv"],
                [r"\[TeskComClient\]\[\d+\]ret=\[-16\]errno=\[2\]"],
                ["ファイル nofile.conf を読めません"],
            ),
            (
                ["-conf", "tesk.conf"]
                + LOGIN
                + ["-f", "rows.csv", "-attach_dir", "att", "-fields_file", "empty.txt"],
                [r"\[TeskComClientImEx\]\[\d+\]errno\[\d+\]"],
                ["ファイル empty.txt を読めません"],
            ),
            (
                ["-conf", "tesk.conf"] + LOGIN + ["-f", "missing.csv"],
                [r"\[TeskHttpImportExec\]\[\d+\]ret=\[-9\]errno=\[2\]"],
                ["ファイル missing.csv を読めません"],
            ),
            (
                ["-conf", "tesk.conf"] + LOGIN + ["-f", "rows.csv", "-attach_dir", "long"],
                [r"\[TeskClientImport\]\[\d+\]ret\[-101\]errno\[%d\]" % ENAMETOOLONG],
                ["添付ファイルのフォルダーを読めません"],
            ),
        ]
        stamp = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}$")
        for args, debug_patterns, plain in cases:
            with self.subTest(args=args):
                d = self.workdir()
                result = self.run_tool(
                    self.install.path(IMPORT), args + ["-l", "run.log"], d, log_name="run.log"
                )
                self.assertEqual(result.code, 1)
                debug, plain_lines = split_log(result.log)
                self.assertEqual(len(debug), len(debug_patterns), debug)
                for (when, message), pattern in zip(debug, debug_patterns):
                    self.assertRegex(when, stamp)
                    self.assertRegex(message, "^" + pattern + "$")
                self.assertEqual(plain_lines, [p.encode("utf-8") for p in plain])
                # The shipped reader shows the same lines.
                decoded = subprocess.run(
                    [
                        sys.executable,
                        os.path.join(SOURCE_DIR, "tools", "decode-log"),
                        os.path.join(d, "run.log"),
                    ],
                    capture_output=True,
                    timeout=30,
                )
                self.assertEqual(decoded.returncode, 0, decoded.stderr)
                shown = decoded.stdout.decode("utf-8").splitlines()
                self.assertEqual(
                    [line.split(" ", 2)[2] for line in shown[: len(debug)]], [m for _, m in debug]
                )

    def test_SuccessfulRunWithoutLogTextLeavesTheLogFileAlone(self):
        d = self.workdir()
        with open(os.path.join(d, "run.log"), "wb") as f:
            f.write(b"kept")
        self.sandbox.set_faults({})
        result = self.run_tool(
            self.install.path(IMPORT),
            ["-conf", "tesk.conf"] + LOGIN + ["-f", "rows.csv", "-l", "run.log"],
            d,
            log_name="run.log",
        )
        self.assertEqual((result.code, result.err, result.log), (0, b"", b"kept"))


class TeskOutcomeCodePage932Test(OutcomeCases, unittest.TestCase):
    locale = CP932


class TeskOutcomeUtf8Test(OutcomeCases, unittest.TestCase):
    locale = UTF8


if __name__ == "__main__":
    unittest.main()
