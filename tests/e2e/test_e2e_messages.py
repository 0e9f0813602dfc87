"""What a user reads when a run fails for a reason outside the tools: under the shipped
catalogue, every message names the host and port or the file, and says what happened there
(refused, unknown host, TLS against plain HTTP, an HTML page, a full disk, the wrong encoding).
Each case compares the whole line on standard error."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

from e2e_support import (
    ON_WINDOWS,
    SOURCE_DIR,
    Installation,
    SandboxFixture,
    free_port,
    pki,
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
CLEAN = "cdbasetcmdimportfileclean"
PEER = os.path.join(SOURCE_DIR, "tests", "support", "scripted_peer.py")

# The sentences around the details, as the shipped catalogue has them.
NETWORK = (
    "サーバーとの通信に失敗しました。",
    "設定ファイルの url とプロキシの設定、ネットワークの接続、サーバーの稼働状況を確認してください。",
)
FILE = (
    "ファイル「%s」を読み書きできません。",
    "パスが正しいか、ファイルが存在するか、アクセス権があるかを確認してください。",
)


def network(detail):
    return NETWORK[0] + detail + NETWORK[1]


def file_message(name, detail):
    return FILE[0] % name + detail + FILE[1]


def hex_of(text):
    return text.encode("latin-1").hex()


class ScriptedPeer:
    """tests/support/scripted_peer.py: answers every connection with the script's bytes."""

    def __init__(self, workdir, script, tls=None):
        self.workdir = workdir
        self.script = os.path.join(workdir, "script.txt")
        with open(self.script, "w") as f:
            f.write(script)
        args = [sys.executable, PEER, "--dir", workdir, "--script", self.script]
        if tls is not None:
            args += [
                "--cert",
                os.path.join(tls, "server.crt"),
                "--key",
                os.path.join(tls, "server.key"),
            ]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("scripted peer did not start: %r" % line)
        self.port = int(line.split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self.proc.stdout.close()


class MessagesTest(SandboxFixture, unittest.TestCase):
    root_prefix = "tesk-messages-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.peers = []
        try:
            with open(os.path.join(SOURCE_DIR, "local", "ja_JP", "cdb"), "rb") as f:
                cls.install = Installation(os.path.join(cls.root, "shipped"), f.read())
            cls.pki = pki()
            # A plain-HTTP server answering anything, a TLS handshake too, with a 400 page.
            cls.plain_peer = cls.peer(
                "read none\nsend %s\nsleep 500\n"
                % hex_of("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            )
            # A server that speaks no HTTP at all (here: SSH's greeting).
            # The request is read first, so that the close after the greeting is an orderly one.
            cls.ssh_peer = cls.peer("read full\nsend %s\n" % hex_of("SSH-2.0-OpenSSH_9.2\r\n"))
            # A TLS server, spoken to in plain HTTP.
            cls.tls_peer = cls.peer("read none\n", tls=cls.pki)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def peer(cls, script, tls=None):
        d = tempfile.mkdtemp(prefix="peer-", dir=cls.root)
        p = ScriptedPeer(d, script, tls)
        cls.peers.append(p)
        return p

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers:
            p.stop()
        super().tearDownClass()

    def run_failing(self, tool, args, d, err):
        result = run_tool(
            self.install.path(tool), ["-conf", "tesk.conf"] + args, d, log_name="run.log"
        )
        self.assertEqual((result.code, result.err.decode("cp932")), (1, err + "\n"), result)
        return result

    def test_ConnectionFailuresNameTheTargetAndTheCause(self):
        refused = free_port()
        url = "http://127.0.0.1:%d/x/teskora.exe"
        cases = [  # name, url, standard error
            (
                "Refused",
                url % refused,
                network("127.0.0.1:%d への接続が拒否されました (ポートで待ち受けているサーバーがありません)。" % refused),
            ),
            (
                "UnknownHost",
                "http://tesk-no-such-host.invalid:8080/x/teskora.exe",
                network("tesk-no-such-host.invalid:8080 のホスト名が見つかりません。"),
            ),
            (
                "TlsToPlainPort",
                "https://127.0.0.1:%d/x/teskora.exe" % self.plain_peer.port,
                network(
                    "127.0.0.1:%d は TLS (https) で応答しませんでした。"
                    "http のサーバーであれば url を http:// で始めてください。" % self.plain_peer.port
                ),
            ),
            (
                "PlainToTlsPort",
                url % self.tls_peer.port,
                network(
                    "127.0.0.1:%d は何も応答せずに接続を閉じました。"
                    "https のサーバーであれば url を https:// で始めてください。" % self.tls_peer.port
                ),
            ),
            (
                "NotHttp",
                url % self.ssh_peer.port,
                "サーバーからの応答が途中で切れているか、形式が正しくありません。"
                "127.0.0.1:%d からの応答は HTTP ではありません。url のポート番号を確認してください。"
                "ネットワークの接続、プロキシの設定、サーバーの稼働状況を確認してください。" % self.ssh_peer.port,
            ),
            (
                "NoScheme",
                "127.0.0.1:%d/x/teskora.exe" % self.sandbox.port,
                network("url が http:// または https:// で始まっていません。"),
            ),
        ]
        proxy = free_port()
        cases.append(
            (
                "RefusedByTheProxy",
                (url % self.sandbox.port, {"proxy_host": "127.0.0.1", "proxy_port": proxy}),
                network(
                    "127.0.0.1:%d (プロキシ 127.0.0.1:%d 経由) への接続が拒否されました"
                    " (ポートで待ち受けているサーバーがありません)。" % (self.sandbox.port, proxy)
                ),
            )
        )
        for name, target, err in cases:
            with self.subTest(name):
                if ON_WINDOWS and name.startswith("Refused"):
                    # Wine's SO_ERROR reads 0 after a refused non-blocking connect: the
                    # transport sees a failed connect without its reason.
                    self.skipTest("Wine reports no reason for a refused connect")
                target, extra = target if isinstance(target, tuple) else (target, {})
                d = self.workdir(conf=settings_text(target, **extra).encode())
                self.run_failing(EXPORT, LOGIN + ["-f", "out.csv", "-l", "run.log"], d, err)

    def test_HtmlPageWhereJsonWasExpectedShowsItsTitle(self):
        page = "<!DOCTYPE html><html><head>\n<title>\n  Proxy  Login </title></head><body>x</body></html>"
        cases = [
            (page, "「Proxy Login」が返されました。"),
            ("<html><body>Internal Server Error</body></html>", "が返されました。"),
        ]
        for body, tail in cases:
            with self.subTest(body):
                d = self.workdir()
                self.sandbox.set_faults({"login": {"kind": "not_json", "body": body}})
                try:
                    result = self.run_failing(
                        EXPORT,
                        LOGIN + ["-f", "out.csv", "-l", "run.log"],
                        d,
                        network(
                            "127.0.0.1:%d から JSON ではなく HTML のページ%s" % (self.sandbox.port, tail)
                        ),
                    )
                finally:
                    self.sandbox.set_faults({})
                # The debug log shows how the reply began, as text.
                debug, plain = split_log(result.log)
                self.assertTrue(
                    any(
                        line.endswith("reply=[" + body[:64].replace("\n", "\\x0A") + "]")
                        for _, line in debug
                    ),
                    debug,
                )
                self.assertEqual(len(plain), 1, plain)

    def test_DebugLogKeepsTheCauseItHadAndTheMessageOnce(self):
        port = self.sandbox.port
        cases = [  # name, fault switches, standard error
            (
                "Unauthorized",
                {"login": {"kind": "http_status", "status": 401}},
                "サーバーの認証に失敗しました (HTTP 401)。"
                "設定ファイルの basic_auth_userid と basic_auth_password を確認してください。",
            ),
            (
                "InternalError",
                {"login": {"kind": "http_status", "status": 500}},
                "サーバーで内部エラーが発生しました (HTTP 500)。サーバーの状態とログを確認してください。",
            ),
            # The job's start and the clean-up after it both meet a server that hangs up.
            (
                "ServerGoneDuringTheJob",
                {START: {"kind": "drop"}, CLEAN: {"kind": "drop"}},
                network(
                    "127.0.0.1:%d は何も応答せずに接続を閉じました。"
                    "https のサーバーであれば url を https:// で始めてください。" % port
                ),
            ),
        ]
        for name, faults, err in cases:
            with self.subTest(name):
                d = self.workdir({"rows.csv": ROWS})
                self.sandbox.set_faults(faults)
                try:
                    result = self.run_failing(
                        IMPORT, LOGIN + ["-f", "rows.csv", "-l", "run.log"], d, err
                    )
                finally:
                    self.sandbox.set_faults({})
                debug, plain = split_log(result.log)
                # No error number left over from an earlier call (a connect in progress).
                numbers = re.findall(r"errno\W*\[(-?\d+)\]", "\n".join(line for _, line in debug))
                self.assertTrue(numbers, debug)
                self.assertEqual(set(numbers), {"0"}, debug)
                self.assertEqual(plain, [err.encode("utf-8")])

    def test_FileFailuresNameTheFileAndTheSystemsReason(self):
        cases = [  # name, tool, arguments, standard error
            (
                "MissingDataFile",
                IMPORT,
                LOGIN + ["-f", "missing.csv"],
                file_message("missing.csv", "ファイルまたはフォルダーが見つかりません。"),
            ),
            (
                "FolderAsFieldsFile",
                IMPORT,
                LOGIN + ["-f", "rows.csv", "-fields_file", "folder"],
                file_message("folder", "ファイルではなくフォルダーが指定されています。"),
            ),
            (
                "MissingSettingsFile",
                IMPORT,
                ["-conf", "nothere.conf"] + LOGIN + ["-f", "rows.csv"],
                file_message("nothere.conf", "ファイルまたはフォルダーが見つかりません。"),
            ),
        ]
        for name, tool, args, err in cases:
            with self.subTest(name):
                d = self.workdir({"rows.csv": ROWS, "folder/x": b""})
                result = run_tool(
                    self.install.path(tool),
                    (["-conf", "tesk.conf"] if args[0] != "-conf" else []) + args,
                    d,
                )
                self.assertEqual((result.code, result.err.decode("cp932")), (1, err + "\n"))

    @unittest.skipIf(ON_WINDOWS, "POSIX permission bits")
    def test_UnreadableFileSaysPermissionDenied(self):
        if os.geteuid() == 0:
            self.skipTest("permission bits do not bind root")
        d = self.workdir({"rows.csv": ROWS})
        os.chmod(os.path.join(d, "rows.csv"), 0)
        self.run_failing(
            IMPORT, LOGIN + ["-f", "rows.csv"], d, file_message("rows.csv", "アクセスが拒否されました。")
        )

    @unittest.skipIf(ON_WINDOWS, "/dev/full and tmpfs are Linux's")
    def test_FullDiskSaysSo(self):
        targets = ["/dev/full"]
        mount = os.path.join(self.root, "small")
        os.makedirs(mount)
        mounted = (
            os.geteuid() == 0
            and subprocess.run(
                ["mount", "-t", "tmpfs", "-o", "size=64k", "tesk-test", mount], capture_output=True
            ).returncode
            == 0
        )
        try:
            if mounted:
                # Everything but the last few bytes taken by another file.
                try:
                    with open(os.path.join(mount, "filler"), "wb", buffering=0) as f:
                        while True:
                            f.write(b"x" * 4096)
                except OSError:
                    pass
                targets.append(os.path.join(mount, "out.csv"))
            for target in targets:
                with self.subTest(target):
                    d = self.workdir()
                    self.run_failing(
                        EXPORT,
                        LOGIN + ["-f", target],
                        d,
                        file_message(target, "ディスクの空き容量が足りません。"),
                    )
        finally:
            if mounted:
                subprocess.run(["umount", mount], capture_output=True, timeout=30)
        if not mounted:
            self.skipTest("no tmpfs could be mounted (needs root): only /dev/full was tried")

    def test_FailedUploadNamesTheAttachment(self):
        d = self.workdir({"rows.csv": ROWS, "att/a.txt": b"a", "att/sub/b.txt": b"b"})
        self.sandbox.set_faults(
            {UPLOAD: {"kind": "envelope", "errormessage": "E:Disk full", "skip": 1}}
        )
        try:
            self.run_failing(
                IMPORT,
                LOGIN + ["-f", "rows.csv", "-attach_dir", "att"],
                d,
                "添付ファイル「sub/b.txt」をアップロードできませんでした: Disk full",
            )
        finally:
            self.sandbox.set_faults({})

    def test_FilesInTheWrongEncodingSaySo(self):
        not_utf8 = "ファイルが UTF-8 で保存されていません。UTF-8 で保存し直してください。"
        cases = [  # name, tool, files, arguments, standard error
            (
                "ShiftJisFilterFile",
                EXPORT,
                {"filter.json": sjis('{"filter": "氏名 = \\"山田\\""}')},
                LOGIN + ["-f", "out.csv", "-filter_file", "filter.json"],
                "フィルターファイル「filter.json」の内容が正しくありません。"
                + not_utf8
                + "JSON のオブジェクト形式で記述されているかを確認してください。",
            ),
            (
                "ShiftJisFieldsFile",
                IMPORT,
                {"fields.txt": sjis("氏名")},
                LOGIN + ["-f", "rows.csv", "-fields_file", "fields.txt"],
                file_message("fields.txt", not_utf8),
            ),
            (
                "Utf16SettingsFile",
                IMPORT,
                {"tesk.conf": settings_text(self.sandbox.url()).encode("utf-16")},
                LOGIN + ["-f", "rows.csv"],
                "設定ファイルの内容に誤りがあります。"
                "ファイルが UTF-16 (Unicode) で保存されています。Shift_JIS または UTF-8 で保存し直してください。"
                "-conf に指定した設定ファイルを確認してください。",
            ),
        ]
        for name, tool, files, args, err in cases:
            with self.subTest(name):
                d = self.workdir(dict({"rows.csv": ROWS}, **files))
                self.sandbox.mark()
                self.run_failing(tool, args, d, err)
                self.assertEqual(self.sandbox.new_records(), [])

    def test_Utf16CatalogueIsNamedInTheBuiltInText(self):
        with open(os.path.join(SOURCE_DIR, "local", "ja_JP", "cdb"), "rb") as f:
            text = f.read().decode("utf-8")
        install = Installation(os.path.join(self.root, "utf16"), text.encode("utf-16"))
        result = run_tool(
            install.path(IMPORT), ["-f", "rows.csv"], self.workdir({"rows.csv": ROWS})
        )
        self.assertEqual(result.code, 1)
        err = result.err.decode("cp932")
        self.assertTrue(err.startswith("Error[-8010001] ("), err)
        self.assertTrue(
            err.endswith("local//ja_JP/cdb is saved as UTF-16: save it as Shift_JIS or UTF-8)\n"),
            err,
        )


if __name__ == "__main__":
    unittest.main()
