"""What the tools answer before any run: usage and version, and the output paths refused before
the login (nothing reaches the server); a settings file saved with a byte-order mark; a log file
that can no longer be written at the end."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import (
    BINARY_DIR,
    LOGIN,
    ROWS,
    ON_WINDOWS,
    LOCALES,
    SOURCE_DIR,
    UTF8,
    WINDOWS_CODE_PAGE,
    Installation,
    SandboxFixture,
    run_tool,
    sjis,
)

IMPORT, EXPORT = "teskimport", "teskexport"
START = "cdbasetcmdimport"
POLL = "cdbcmdimportprocexisted"
ERRORS = "cdbasetimporterrordownload"

# Every option and settings key a user may give, per tool: the usage text must name each.
COMMON_OPTIONS = ["-conf", "-access_key", "-app_alias", "-f", "-l", "-char_code", "-delimiter"]
COMMON_OPTIONS += ["-title_header", "-fields_file", "-progress", "-summary", "-max_time"]
OPTIONS = {
    IMPORT: COMMON_OPTIONS
    + ["-attach_dir", "-exec_user", "-match_with_title", "-import_type", "-key_field_name"]
    + ["-error_stop", "-rejected_exit_code"],
    EXPORT: COMMON_OPTIONS + ["-group", "-user", "-filter_file"],
}
SETTINGS_KEYS = ["url", "basic_auth_userid", "basic_auth_password", "proxy_host", "proxy_port"]
SETTINGS_KEYS += ["proxy_auth_userid", "proxy_auth_password", "cert_file", "cert_key_file"]
SETTINGS_KEYS += ["cert_password", "server_ca", "access_key"]

SHIPPED_CATALOGUE = os.path.join(SOURCE_DIR, "local", "ja_JP", "cdb")


def catalogue_text(key):
    """The text of key in the shipped catalogue, read by the store rules: a tab-led line
    continues the value on a new line; trailing blanks go."""
    with open(SHIPPED_CATALOGUE, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith(key + "="):
            text = line[len(key) + 1 :].rstrip(" \t\r")
            for more in lines[i + 1 :]:
                if not more.startswith("\t"):
                    break
                text += "\n" if more == "\t" else ("\n" + more[1:]).rstrip(" \t\r\n")
            return text
    raise KeyError(key)


def linked_openssl():
    """The OpenSSL the programs run with, as "OpenSSL x.y.z"."""
    if ON_WINDOWS:
        # Linked in statically from the cross-built library the build names.
        with open(os.path.join(BINARY_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
            prefix = re.search(r"^TESK_MINGW_OPENSSL:\w+=(.*)$", f.read(), re.M).group(1)
        with open(os.path.join(prefix, "include", "openssl", "opensslv.h"), encoding="utf-8") as f:
            return "OpenSSL " + re.search(r'OPENSSL_VERSION_STR "([0-9.]+)"', f.read()).group(1)
    # The library the openssl command runs with (the last version it names) is the one the
    # tools load too.
    shown = subprocess.run(["openssl", "version"], capture_output=True, text=True, timeout=30)
    return re.findall(r"OpenSSL [0-9]+\.[0-9]+\.[0-9]+", shown.stdout)[-1]


def expected_version_line(tool):
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(tesk VERSION ([0-9.]+)", f.read()).group(1)
    return "%s %s (%s)\n" % (tool, version, linked_openssl())


def shown_root(install):
    """The installation's folder as the program names it. A Windows program under Wine sees
    a POSIX folder on drive Z:, with backslashes."""
    return "Z:" + install.root.replace("/", "\\") if ON_WINDOWS else install.root


def shown_catalogue(install):
    """The catalogue's path as the usage names it: the folder above the program's own, then
    local/ja_JP/cdb, with the system's separators and no doubled one (the lookup itself goes
    through "/local//ja_JP/cdb")."""
    if ON_WINDOWS:
        return shown_root(install) + "\\local\\ja_JP\\cdb"
    return shown_root(install) + "/local/ja_JP/cdb"


def shown_manual(install, tool):
    """Where the usage sends the user for the manual: man on Linux; on Windows the page as
    text in the installation's doc folder."""
    if ON_WINDOWS:
        return "%s\\doc\\%s.txt" % (shown_root(install), tool)
    return "man " + tool


def usage_text(install, tool):
    """The shipped catalogue's usage text as the tool fills it in."""
    text = catalogue_text("usage-import" if tool == IMPORT else "usage-export")
    text = text.replace("$catalogue$", shown_catalogue(install))
    return text.replace("$manual$", shown_manual(install, tool))


class TeskUsageTest(unittest.TestCase):
    """Usage and version from an installation with the shipped catalogue and one without."""

    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="tesk-usage-"))
        with open(SHIPPED_CATALOGUE, "rb") as f:
            cls.shipped = Installation(os.path.join(cls.root, "shipped"), f.read())
        cls.bare = Installation(os.path.join(cls.root, "bare"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def usage(self, install, tool):
        """The usage text as the tool prints it (standard output or error), as bytes."""
        if install is self.shipped:
            return sjis(usage_text(install, tool) + "\n")
        result = run_tool(install.path(tool), ["--help"], self.root)
        return result.out

    def test_HelpNoArgumentsAndVersion(self):
        # Each case: the arguments, exit code, whether the usage goes to standard output
        # ("out"), standard error ("err"), or the version line to standard output ("version").
        cases = [
            (["-h"], 0, "out"),
            (["-help"], 0, "out"),
            (["--help"], 0, "out"),
            (["-?"], 0, "out"),
            ([], 1, "err"),
            (["--version"], 0, "version"),
            (["-version"], 0, "version"),
        ]
        for install in (self.shipped, self.bare):
            for tool in (IMPORT, EXPORT):
                usage = self.usage(install, tool)
                for args, code, where in cases:
                    with self.subTest(install=install.root, tool=tool, args=args):
                        result = run_tool(install.path(tool), args, self.root)
                        expected = {
                            "out": (code, usage, b""),
                            "err": (code, b"", usage),
                            "version": (code, expected_version_line(tool).encode(), b""),
                        }[where]
                        self.assertEqual((result.code, result.out, result.err), expected)

    def test_UsageNamesEveryOptionSettingsKeyCatalogueAndManual(self):
        for install in (self.shipped, self.bare):
            for tool in (IMPORT, EXPORT):
                with self.subTest(install=install.root, tool=tool):
                    text = self.usage(install, tool).decode("cp932")
                    self.assertTrue(text.startswith(("Usage: " + tool, "使い方: " + tool)), text)
                    words = set(re.findall(r"[-\w]+", text))
                    for name in OPTIONS[tool] + SETTINGS_KEYS:
                        self.assertIn(name, words)
                    self.assertIn(": %s\n" % shown_catalogue(install), text)
                    self.assertTrue(text.endswith(": %s\n" % shown_manual(install, tool)), text)

    def test_UsageFollowsTheLocale(self):
        # Printed like every other console text: code page 932 under the C locale, UTF-8 under a
        # UTF-8 one.
        text = usage_text(self.shipped, EXPORT)
        for locale in LOCALES:
            with self.subTest(locale=locale):
                if ON_WINDOWS and locale is UTF8:
                    self.skipTest(WINDOWS_CODE_PAGE)
                result = run_tool(self.shipped.path(EXPORT), ["-?"], self.root, locale=locale)
                self.assertEqual((result.code, result.out), (0, locale.encode(text + "\n")))

    @unittest.skipIf(
        ON_WINDOWS,
        "installing a program by a symbolic link (as /usr/bin holds them) is POSIX's way; Wine "
        "reports a program started through a POSIX link as lying where the link does",
    )
    def test_ALinkedProgramFindsItsCatalogue(self):
        # A link elsewhere (as /usr/bin holds them) runs the program where it really lies.
        links = os.path.join(self.root, "links")
        os.makedirs(links, exist_ok=True)
        link = os.path.join(links, IMPORT)
        if not os.path.lexists(link):
            os.symlink(self.shipped.path(IMPORT), link)
        result = run_tool(link, ["-h"], self.root)
        self.assertEqual((result.code, result.out), (0, self.usage(self.shipped, IMPORT)))


# Checks made before the login. Each case: tool, arguments after LOGIN, the exact standard error
# (without its "\n"). Every one ends with exit code 1, nothing on standard output, no request.
CHECK_CASES = [
    ("ExportFolderMissing", EXPORT, ["-f", "nodir/out.csv"], "ファイル nodir/out.csv を書き込めません"),
    ("ExportFileIsAFolder", EXPORT, ["-f", "sub"], "ファイル sub を書き込めません"),
    ("ExportFileUnderAFile", EXPORT, ["-f", "rows.csv/out.csv"], "ファイル rows.csv/out.csv を書き込めません"),
    ("ExportSameLog", EXPORT, ["-f", "out.csv", "-l", "out.csv"], "-f と -l が同じファイル out.csv です"),
    (
        "ExportSameLogSpelledOtherwise",
        EXPORT,
        ["-f", "out.csv", "-l", "sub/../out.csv"],
        "-f と -l が同じファイル sub/../out.csv です",
    ),
    ("ImportSameLog", IMPORT, ["-f", "rows.csv", "-l", "rows.csv"], "-f と -l が同じファイル rows.csv です"),
    (
        "ImportLogIsALinkToTheData",
        IMPORT,
        ["-f", "rows.csv", "-l", "link.csv"],
        "-f と -l が同じファイル link.csv です",
    ),
    (
        "ImportLogFolderMissing",
        IMPORT,
        ["-f", "rows.csv", "-l", "nodir/run.log"],
        "ログファイル nodir/run.log を書き込めません",
    ),
    (
        "ExportLogFolderMissing",
        EXPORT,
        ["-f", "out.csv", "-l", "nodir/run.log"],
        "ログファイル nodir/run.log を書き込めません",
    ),
    ("ExportLogIsAFolder", EXPORT, ["-f", "out.csv", "-l", "sub"], "ログファイル sub を書き込めません"),
    # The options are checked first, as ever.
    (
        "OptionBeforePaths",
        EXPORT,
        ["-f", "nodir/out.csv", "-group", "x"],
        "オプション group の値は id|org_code|name のどれかです",
    ),
]


class TeskChecksBeforeLoginTest(SandboxFixture, unittest.TestCase):
    root_prefix = "tesk-checks-"

    def workdir(self, conf=None):
        d = SandboxFixture.workdir(self, {"rows.csv": ROWS, "sub/keep.txt": b"k"}, conf)
        os.symlink("rows.csv", os.path.join(d, "link.csv"))
        return d

    def test_RefusedBeforeTheLogin(self):
        for name, tool, args, err in CHECK_CASES:
            with self.subTest(name):
                d = self.workdir()
                self.sandbox.mark()
                result = run_tool(self.install.path(tool), LOGIN + args, d)
                self.assertEqual((result.code, result.out, result.err), (1, b"", sjis(err + "\n")))
                self.assertEqual(self.sandbox.new_records(), [])
                # Nothing was written, least of all over the data.
                self.assertEqual(
                    sorted(os.listdir(d)), ["link.csv", "rows.csv", "sub", "tesk.conf"]
                )
                with open(os.path.join(d, "rows.csv"), "rb") as f:
                    self.assertEqual(f.read(), ROWS)
                self.assertEqual(os.listdir(os.path.join(d, "sub")), ["keep.txt"])

    def test_SettingsFileWithByteOrderMark(self):
        d = self.workdir(b"\xef\xbb\xbfurl=" + self.sandbox.url().encode() + b"\r\n")
        result = run_tool(self.install.path(EXPORT), LOGIN + ["-f", "out.csv"], d)
        self.assertEqual((result.code, result.err), (0, b""), result)
        self.assertEqual(self.sandbox.new_records()[0]["action"], "login")
        self.assertTrue(os.path.exists(os.path.join(d, "out.csv")))

    def test_LogFileLostDuringTheRun(self):
        # Writable when checked, its folder gone by the end: the rejected rows it was to hold
        # are lost, which the run must not hide; yet the import completed on the server and
        # the session was closed, so the run succeeded (a retry would import the rows again).
        d = self.workdir()
        with open(os.path.join(d, "bad.csv"), "wb") as f:
            f.write("番号,氏名\r\n1,山田\r\nabc,不正\r\n".encode("cp932"))
        os.makedirs(os.path.join(d, "logs"))
        self.sandbox.set_faults({POLL: {"kind": "stall", "seconds": 3.0, "then": "reply"}})
        self.sandbox.mark()

        def remove_folder(proc):
            self.assertTrue(self.sandbox.wait_for_count(POLL, 1, timeout=20))
            shutil.rmtree(os.path.join(d, "logs"))

        result = run_tool(
            self.install.path(IMPORT),
            LOGIN + ["-f", "bad.csv", "-error_stop", "off", "-l", "logs/run.log"],
            d,
            on_start=remove_folder,
        )
        self.sandbox.set_faults({})
        self.assertEqual(
            (result.code, result.out, result.err),
            (
                0,
                sjis("\rインポート中 成功 1 件 失敗 1 件\nインポート完了\n"),
                sjis("警告 ログファイル logs/run.log を書き込めませんでした (No such file or directory)\n"),
            ),
        )
        self.assertEqual(
            [r["action"] for r in self.sandbox.new_records()],
            ["login", START, POLL, ERRORS, "logout"],
        )

    @unittest.skipIf(ON_WINDOWS or not os.path.exists("/dev/full"), "needs /dev/full")
    def test_LogOnAFullDeviceLeavesACompletedExportSuccessful(self):
        # The log's place passes the check before login, every write to it fails; the export
        # itself is written and the session closed. A failed run keeps its own line first.
        d = self.workdir()
        warning = sjis("警告 ログファイル /dev/full を書き込めませんでした (No space left on device)\n")
        cases = [
            ([], 0, warning, ["login", "cdbasetcmdexport", "logout"]),
            (["-user", "nobody"], 1, sjis("オプション user の値は id|login|name のどれかです\n") + warning, []),
        ]
        for extra, code, err, actions in cases:
            self.sandbox.mark()
            result = run_tool(
                self.install.path(EXPORT), LOGIN + ["-f", "out.csv", "-l", "/dev/full"] + extra, d
            )
            self.assertEqual((result.code, result.err), (code, err), result)
            seen = [r["action"] for r in self.sandbox.new_records()]
            self.assertEqual(
                [a for a in seen if a in ("login", "cdbasetcmdexport", "logout")], actions
            )
        self.assertGreater(os.path.getsize(os.path.join(d, "out.csv")), 0)


if __name__ == "__main__":
    unittest.main()
