"""teskexport against the sandbox server: complete exports with and without a filter, the group and
user kinds, what each request carried, the progress line, and the file written byte for byte.
Every case runs under LC_ALL=C (code page 932) and LC_ALL=C.UTF-8: paths and the console follow
the locale, the exported file its own -char_code."""

import base64
import json
import os
import shutil
import stat
import unittest

from e2e_support import (
    CP932,
    ON_WINDOWS,
    PREFIX,
    UTF8,
    Installation,
    SandboxFixture,
    export_frames,
    form_encode,
    path_of,
    run_tool,
    settings_text,
    split_log,
)

SEED = "番号,氏名,担当,部署\r\n" "1,山田 太郎,sato,営業部\r\n" "2,田中 次郎,suzuki,D01\r\n" "3,高橋/三郎,,\r\n"
# The file a default export of the seeded rows writes.
EXPORTED = ("番号,氏名,担当,部署,資料\r\n" "1,山田 太郎,1,10,\r\n" "2,田中 次郎,2,11,\r\n" "3,高橋/三郎,,,\r\n").encode(
    "cp932"
)
# Where the tests run as root, permission bits bind only another user: the runs that need them
# are started as nobody.
NOBODY = 65534
SETPRIV = shutil.which("setpriv")


def actions(records):
    return [r["action"] for r in records]


class ExportCases(SandboxFixture):
    """The cases, run once per locale by the classes at the end."""

    root_prefix = "tesk-export-"
    locale = None

    def local(self, text):
        """text as the locale writes names and console text."""
        return self.locale.encode(text)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            seed_dir = os.path.join(cls.root, "seed")
            os.makedirs(seed_dir)
            with open(os.path.join(seed_dir, "tesk.conf"), "w") as f:
                f.write(settings_text(cls.sandbox.url()))
            with open(os.path.join(seed_dir, "seed.csv"), "wb") as f:
                f.write(SEED.encode("cp932"))
            seeded = run_tool(
                cls.install.path("teskimport"),
                [
                    "-conf",
                    "tesk.conf",
                    "-access_key",
                    "key-crm",
                    "-app_alias",
                    "crm",
                    "-f",
                    "seed.csv",
                ],
                seed_dir,
            )
            if seeded.code != 0:
                raise RuntimeError("seeding the sandbox failed: %r" % seeded)
        except BaseException:
            cls.tearDownClass()
            raise

    def setUp(self):
        super().setUp()
        self.dir = self.workdir()

    def path(self, name):
        path = os.path.join(os.fsencode(self.dir), self.locale.path(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_export(self, *args, install=None):
        base = ["-conf", "tesk.conf", "-access_key", "key-crm", "-app_alias", "crm"]
        args = [self.locale.path(a) if isinstance(a, str) else a for a in args]
        return run_tool(
            (install or self.install).path("teskexport"),
            base + args,
            self.dir,
            locale=self.locale,
        )

    def assertProgressThenComplete(self, out):
        """Frames in order, one per line rewritten in place, then the blank final frame."""
        shown = export_frames(out, "\rエクスポート中   \nエクスポート完了\n", self.locale)
        # About every 0.4 s until the first check after 2 s (fewer only on a badly stalled machine).
        self.assertTrue(shown is not None and shown >= 3, self.locale.decode(out))

    def test_CompleteExportWithDefaults(self):
        self.write("out.csv", b"old content that must go")

        result = self.run_export("-f", "out.csv")

        self.assertEqual((result.code, result.err), (0, b""), result)
        self.assertProgressThenComplete(result.out)
        self.assertEqual(self.read("out.csv"), EXPORTED)
        recs = self.sandbox.new_records()
        names = actions(recs)
        checks = names.count("cdbasetcmdexportprocexisted")
        self.assertEqual(
            names,
            ["login", "cdbasetcmdexport"]
            + ["cdbasetcmdexportprocexisted"] * checks
            + ["cdbasetexportfiledownload", "logout"],
        )
        self.assertGreaterEqual(checks, 1)
        token = recs[0]["reply"]["body"]["STOKEN"]
        base = lambda action: [["cmd", action], [token, "1"], ["app_id", "@crm"]]
        self.assertEqual(path_of(recs[1]), PREFIX + "/teskr.exe/cdbasetcmdexport/")
        self.assertEqual(
            recs[1]["fields"],
            base("cdbasetcmdexport")
            + [
                ["char_code", "0"],
                ["char_sep", "0"],
                ["title_header", "on"],
                ["user_value_kind", "id"],
                ["group_value_kind", "id"],
            ],
        )
        self.assertEqual(path_of(recs[2]), PREFIX + "/teskr.exe/cdbasetcmdexportprocexisted/")
        self.assertEqual(recs[2]["fields"], base("cdbasetcmdexportprocexisted"))
        self.assertEqual(path_of(recs[-2]), PREFIX + "/teskora.exe/cdbasetexportfiledownload/")
        self.assertEqual(
            recs[-2]["fields"], base("cdbasetexportfiledownload") + [["char_sep", "0"]]
        )
        self.assertEqual(recs[-1]["fields"], base("logout"))

    def test_FilterWithGroupAndUserKinds(self):
        # Members stay in the file's order; "/" goes out escaped; other members are not sent.
        # Every path is local text with Japanese names; the files' contents keep their own rules.
        self.write(
            "条件/絞り込み.json",
            json.dumps(
                {
                    "comment": "ignored",
                    "filter": {
                        "or": [
                            {"field": "氏名", "op": "contains", "value": "/"},
                            {"field": "担当", "value": "sato", "op": "="},
                        ]
                    },
                },
                ensure_ascii=False,
                indent=2,
            ).encode("utf-8"),
        )
        self.write("条件/項目.txt", "氏名,担当,部署".encode("utf-8"))
        self.path("出力/結果.txt")  # makes the folder; the file is the export's to write

        result = self.run_export(
            "-f",
            "出力/結果.txt",
            "-filter_file",
            "条件/絞り込み.json",
            "-group",
            "name",
            "-user",
            "login",
            "-delimiter",
            "tab",
            "-char_code",
            "utf8",
            "-title_header",
            "off",
            "-fields_file",
            "条件/項目.txt",
        )

        self.assertEqual((result.code, result.err), (0, b""), result)
        self.assertProgressThenComplete(result.out)
        self.assertEqual(
            self.read("出力/結果.txt"), "\ufeff山田 太郎\tsato\t営業部\r\n高橋/三郎\t\t\r\n".encode("utf-8")
        )
        start = self.sandbox.new_records()[1]
        self.assertEqual(
            start["fields"][3:],
            [
                ["char_code", "2"],
                ["char_sep", "1"],
                ["title_header", "off"],
                ["user_value_kind", "l"],
                ["group_value_kind", "n"],
                ["fields", "氏名,担当,部署"],
                ["proc_range", "searched"],
                [
                    "filter",
                    '{"or":[{"field":"氏名","op":"contains","value":"\\/"},'
                    '{"field":"担当","value":"sato","op":"="}]}',
                ],
            ],
        )
        # On the wire every value byte but letters, digits and space is a "%" escape.
        self.assertEqual(base64.b64decode(start["body"]["base64"]), form_encode(start["fields"]))

    def test_OrganisationCodesAndNames(self):
        result = self.run_export("-f", "out.csv", "-group", "org_code", "-user", "name")

        self.assertEqual((result.code, result.err), (0, b""), result)
        self.assertEqual(
            self.read("out.csv"),
            (
                "番号,氏名,担当,部署,資料\r\n"
                "1,山田 太郎,佐藤 花子,S01,\r\n"
                "2,田中 次郎,鈴木 一郎,D01,\r\n"
                "3,高橋/三郎,,,\r\n"
            ).encode("cp932"),
        )
        start = self.sandbox.new_records()[1]
        self.assertEqual(
            start["fields"][6:8], [["user_value_kind", "n"], ["group_value_kind", "o"]]
        )

    def test_DownloadIsWrittenByteForByte(self):
        content = "番号,氏名\r\n1,a\u0000b\r\n\u0000\u0000trailing".encode("utf-8")
        self.sandbox.set_faults(
            {
                "cdbasetexportfiledownload": {
                    "kind": "http_status",
                    "status": 200,
                    "body": content.decode("utf-8"),
                    "content_type": "text/csv",
                }
            }
        )

        result = self.run_export("-f", "out.csv")

        self.assertEqual((result.code, result.err), (0, b""), result)
        self.assertEqual(self.read("out.csv"), content)

    def test_FailedDownloadKeepsTheOldFile(self):
        """Whatever goes wrong with the download, the old file stays as it was and nothing is left
        beside it; the file is replaced only by a complete, successful download."""
        old = b"old content that must stay"
        cases = [
            ("ServerError", {"kind": "http_status", "status": 500}, "HTTP 500 サーバーエラー"),
            (
                "LoginPageWithoutLength",
                {
                    "kind": "raw",
                    "bytes": "HTTP/1.0 401 Unauthorized\r\n\r\n<html>please log in</html>",
                },
                "HTTP 401 認証が必要です",
            ),
            ("CutShort", {"kind": "short_body"}, "サーバーとの通信に失敗しました"),
            ("Empty", {"kind": "http_status", "status": 200, "body": ""}, "サーバーの応答が壊れています"),
            (
                "Chunked",
                {
                    "kind": "raw",
                    "bytes": "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na,b\r\n0\r\n\r\n",
                },
                "サーバーの応答の形式を読めません",
            ),
            (
                "SignedLength",
                {"kind": "raw", "bytes": "HTTP/1.0 200 OK\r\nContent-Length: +3\r\n\r\na,b\r\n"},
                "サーバーの応答が壊れています",
            ),
        ]
        for name, fault, err in cases:
            with self.subTest(name):
                self.write("out.csv", old)
                before = sorted(os.listdir(self.dir))
                self.sandbox.set_faults({"cdbasetexportfiledownload": fault})
                result = self.run_export("-f", "out.csv")
                self.sandbox.set_faults({})
                self.assertEqual((result.code, result.err), (1, self.local(err + "\n")), result)
                self.assertEqual(self.read("out.csv"), old)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    @unittest.skipIf(
        ON_WINDOWS, "Wine cannot make a symbolic link: its CreateSymbolicLink does nothing"
    )
    def test_LinkStaysALinkAndItsTargetIsReplaced(self):
        cases = [  # the link's text, the file it leads to (None: not there yet)
            ("data/real.csv", b"old content that must go"),
            ("data/new.csv", None),  # a dangling link: the file is made where it leads
            ("hop.csv", b"old content that must go"),  # a link to a link to data/real.csv
        ]
        for link_text, old in cases:
            with self.subTest(link_text):
                self.dir = self.workdir()
                os.makedirs(os.path.join(self.dir, "data"))
                if old is not None:
                    self.write("data/real.csv", old)
                if link_text == "hop.csv":
                    os.symlink("data/real.csv", os.path.join(self.dir, "hop.csv"))
                link = os.path.join(self.dir, "out.csv")
                os.symlink(link_text, link)

                result = self.run_export("-f", "out.csv")

                self.assertEqual((result.code, result.err), (0, b""), result)
                self.assertEqual(os.readlink(link), link_text)
                self.assertEqual(self.read("out.csv"), EXPORTED)
                data = sorted(os.listdir(os.path.join(self.dir, "data")))
                self.assertEqual(data, ["new.csv" if old is None else "real.csv"])

    @unittest.skipIf(ON_WINDOWS, "POSIX permission bits and owners")
    def test_ReplacedFileKeepsItsModeAndOwner(self):
        self.write("out.csv", b"old content that must go")
        path = self.path("out.csv")
        os.chmod(path, 0o640)
        # Root hands a user's file back to the user; anyone else keeps their own.
        owner = (NOBODY, NOBODY) if os.geteuid() == 0 else (os.geteuid(), os.getegid())
        os.chown(path, *owner)

        result = self.run_export("-f", "out.csv")

        self.assertEqual((result.code, result.err), (0, b""), result)
        self.assertEqual(self.read("out.csv"), EXPORTED)
        info = os.stat(path)
        self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid), (0o640, *owner))

    @unittest.skipIf(ON_WINDOWS, "POSIX permission bits")
    @unittest.skipIf(
        os.geteuid() == 0 and SETPRIV is None, "root passes every permission check, and no setpriv"
    )
    def test_FolderThatRefusesNewFiles(self):
        """A drop folder the user may not write to, holding the output file: a file the user may
        write is written in place (and the log says so); one they may not, or a new one, is
        refused before the login."""
        refused = "ファイル drop/out.csv を書き込めません\n"
        cases = [
            # name, the folder's mode, the file's (None: no file yet), exit code, standard
            # error, the errno the log gives for writing in place
            ("WritableFileWrittenInPlace", 0o555, 0o666, 0, "", 13),
            ("ReadOnlyFileRefused", 0o555, 0o444, 1, refused, None),
            ("NewFileRefused", 0o555, None, 1, refused, None),
            # A shared folder like /tmp takes new files, but only the owner of the old one may
            # rename over it.
            ("StickyFolderOfAnotherAccount", 0o1777, 0o666, 0, "", 1),
        ]
        as_nobody = os.geteuid() == 0
        if as_nobody:
            # The installation and the run folder must be open to the other user.
            os.chmod(self.root, 0o755)
        for name, folder_mode, mode, code, err, cause in cases:
            with self.subTest(name):
                if folder_mode & stat.S_ISVTX and not as_nobody:
                    self.skipTest("the old file must belong to another account: needs root")
                self.dir = self.workdir()
                drop = os.path.join(self.dir, "drop")
                os.makedirs(drop)
                old = b"old content"
                if mode is not None:
                    self.write("drop/out.csv", old)
                    os.chmod(self.path("drop/out.csv"), mode)
                os.chmod(drop, folder_mode)
                if as_nobody:
                    os.chown(self.dir, NOBODY, NOBODY)
                self.sandbox.mark()
                args = ["-conf", "tesk.conf", "-access_key", "key-crm", "-app_alias", "crm"]
                args += ["-f", "drop/out.csv", "-l", "run.log"]
                program = self.install.path("teskexport")
                if as_nobody:
                    setpriv = ["--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
                    args = setpriv + ["--", program] + args
                    program = SETPRIV
                try:
                    result = run_tool(program, args, self.dir, "run.log", locale=self.locale)
                finally:
                    os.chmod(drop, 0o755)

                self.assertEqual((result.code, result.err), (code, self.local(err)), result)
                self.assertEqual(sorted(os.listdir(drop)), [] if mode is None else ["out.csv"])
                debug, _ = split_log(result.log or b"")
                in_place = [m for _, m in debug if "in place" in m]
                if code == 0:
                    self.assertEqual(self.read("drop/out.csv"), EXPORTED)
                    self.assertEqual(stat.S_IMODE(os.stat(self.path("drop/out.csv")).st_mode), mode)
                    self.assertEqual(self.sandbox.new_records()[-1]["action"], "logout")
                    self.assertEqual(len(in_place), 1, debug)
                    self.assertRegex(
                        in_place[0], r"^\[TeskHttpDownload\]\[\d+\]in place errno\[%d\]$" % cause
                    )
                else:
                    self.assertEqual(self.sandbox.new_records(), [])
                    self.assertEqual(in_place, [])
                    if mode is not None:
                        self.assertEqual(self.read("drop/out.csv"), old)

    def test_AnimationFramesFromTheCatalogue(self):
        cases = [  # catalogue, the frames shown in turn (None: no progress line at all)
            ("export_progress=P $export_throbber$\nexport_complete=done\n", None),
            ("export_throbber=a b\nexport_complete=done\n", None),
            # Every single space ends a frame: two in a row give an empty one.
            (
                "export_throbber=a  b\nexport_progress=P $export_throbber$\nexport_complete=done\n",
                ["a", "", "b"],
            ),
        ]
        for i, (catalogue, frames) in enumerate(cases):
            with self.subTest(catalogue=catalogue):
                install = Installation(os.path.join(self.root, "frames%d" % i), catalogue)

                result = self.run_export("-f", "out%d.csv" % i, install=install)

                self.assertEqual((result.code, result.err), (0, b""), result)
                self.assertTrue(self.read("out%d.csv" % i).startswith("番号,氏名".encode("cp932")))
                if frames is None:
                    self.assertEqual(result.out, b"done\n")
                    continue
                text = self.locale.decode(result.out)
                self.assertTrue(text.endswith("\rP   \ndone\n"), text)
                shown = text[: -len("\rP   \ndone\n")].split("\r")
                self.assertEqual(shown[0], "")
                self.assertGreaterEqual(len(shown) - 1, 3, text)
                self.assertEqual(
                    shown[1:], ["P " + frames[n % len(frames)] for n in range(len(shown) - 1)]
                )


class TeskExportCodePage932Test(ExportCases, unittest.TestCase):
    locale = CP932


class TeskExportUtf8Test(ExportCases, unittest.TestCase):
    locale = UTF8


if __name__ == "__main__":
    unittest.main()
