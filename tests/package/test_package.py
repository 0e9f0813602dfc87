"""The Debian package: built with cpack, found clean by lintian, installed with dpkg, the
programs run from /usr/bin against the sandbox server, the manual found by man, and removed
without a trace.

This changes the machine it runs on, so it runs only as root, one at a time (a lock), and only
when nothing of a tesk installation is there already: it never replaces what it did not put
there."""

import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from e2e_support import BINARY_DIR, SOURCE_DIR, Sandbox, settings_text  # noqa: E402

PACKAGE = "tesk"
PROGRAMS = ["teskimport", "teskexport", "tesk-decode-log"]
PLACES = ["/usr/lib/tesk", "/usr/share/doc/tesk"] + ["/usr/bin/" + p for p in PROGRAMS]
PLACES += ["/usr/share/man/man1/%s.1.gz" % p for p in PROGRAMS]
WATCHED_FOLDERS = ["/usr/lib", "/usr/bin", "/usr/share/man/man1", "/usr/share/doc"]
LOCK = "/run/lock/tesk-package-test.lock"
LOGIN = ["-conf", "tesk.conf", "-access_key", "key-crm", "-app_alias", "crm"]
# The tools' console follows the locale; the C locale keeps it on code page 932.
ENV = dict(os.environ, LC_ALL="C", MANPAGER="cat", PAGER="cat", MANWIDTH="80")


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(tesk VERSION ([0-9.]+)", f.read()).group(1)


def sanitized_build():
    """Whether the programs under test were built with the sanitizers (never packaged)."""
    with open(os.path.join(BINARY_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"^TESK_SANITIZE:BOOL=ON$", f.read(), re.M) is not None


def catalogue(key):
    """A one-line text of the shipped catalogue."""
    with open(os.path.join(SOURCE_DIR, "local", "ja_JP", "cdb"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(key + "="):
                return line[len(key) + 1 :].rstrip()
    raise KeyError(key)


def package_status():
    shown = subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True, timeout=60
    )
    return shown.stdout if shown.returncode == 0 else ""


def dpkg(*args):
    """dpkg with args; waits (at most two minutes) while another dpkg or apt holds its lock."""
    deadline = time.monotonic() + 120
    while True:
        run = subprocess.run(["dpkg"] + list(args), capture_output=True, text=True, timeout=300)
        if "lock" not in run.stderr or time.monotonic() > deadline:
            return run
        time.sleep(2)


def listing():
    return {d: sorted(os.listdir(d)) if os.path.isdir(d) else None for d in WATCHED_FOLDERS}


class DebianPackageTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("installing a package with dpkg needs root")
        for tool in ("dpkg", "dpkg-deb", "cpack", "man", "readelf", "lintian"):
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed (scripts/setup.sh installs it)" % tool)
        self.lock = open(LOCK, "w")
        self.addCleanup(self.lock.close)
        deadline = time.monotonic() + 600
        while True:
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    self.fail("another run of this test held %s for 10 minutes" % LOCK)
                time.sleep(1)
        if package_status():
            self.skipTest(
                "a %s package is known to dpkg already (%s)" % (PACKAGE, package_status())
            )
        present = [p for p in PLACES if os.path.lexists(p)]
        if present:
            self.skipTest("would overwrite what is there: %s" % ", ".join(present))
        self.root = tempfile.mkdtemp(prefix="tesk-package-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def test_InstallRunAndRemove(self):
        # Build.
        built = subprocess.run(
            ["cpack", "--config", os.path.join(BINARY_DIR, "CPackConfig.cmake"), "-G", "DEB"]
            + ["-B", os.path.join(self.root, "pkg")],
            capture_output=True,
            text=True,
            timeout=300,
        )
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        deb = os.path.join(self.root, "pkg", "%s_%s_amd64.deb" % (PACKAGE, project_version()))
        self.assertTrue(os.path.exists(deb), os.listdir(os.path.join(self.root, "pkg")))
        fields = subprocess.run(
            ["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True, timeout=60
        )
        depends = {d.split()[0] for d in fields.stdout.strip().split(", ")}
        self.assertIn("libssl3", depends, fields.stdout)
        # The decoder is a program of its own now: no interpreter, no openssl command.
        self.assertFalse({"python3", "openssl"} & depends, fields.stdout)
        # lintian finds no error (its warnings and notes are explained where the package is
        # made).
        lint = subprocess.run(
            ["lintian", "--tag-display-limit", "0", deb],
            capture_output=True,
            text=True,
            timeout=300,
        )
        errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], lint.stdout + lint.stderr)

        # Install; removed again whatever happens below.
        before = listing()
        installed = dpkg("-i", deb)
        self.addCleanup(dpkg, "-r", PACKAGE)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        for program in PROGRAMS:
            path = "/usr/lib/tesk/bin/" + program
            self.assertEqual(os.readlink("/usr/bin/" + program), "../lib/tesk/bin/" + program)
            # Stripped: no symbol table, no debug information.
            sections = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True)
            self.assertEqual(sections.returncode, 0, sections.stderr)
            self.assertEqual(re.findall(r"\.symtab|\.debug_\w+", sections.stdout), [])
            if sanitized_build():
                continue  # the sanitizers' runtime is built without the release hardening
            # Hardened: position-independent, relocations read-only and bound at start-up.
            dynamic = subprocess.run(
                ["readelf", "-h", "-d", "-l", "-W", path], capture_output=True, text=True
            )
            self.assertIn("DYN (Position-Independent Executable file)", dynamic.stdout)
            self.assertIn("GNU_RELRO", dynamic.stdout)
            self.assertRegex(dynamic.stdout, r"FLAGS_1\) +Flags: NOW PIE")
        self.assertTrue(os.path.isfile("/usr/lib/tesk/local/ja_JP/cdb"))
        with open("/usr/share/doc/tesk/copyright", encoding="utf-8") as f:
            self.assertTrue(f.read().startswith("Format: https://www.debian.org/doc/"))

        sandbox = Sandbox(self.root).start()
        self.addCleanup(sandbox.stop)
        work = os.path.join(self.root, "work")
        os.makedirs(work)
        with open(os.path.join(work, "tesk.conf"), "w") as f:
            f.write(settings_text(sandbox.url()))
        with open(os.path.join(work, "rows.csv"), "wb") as f:
            f.write("番号,氏名\r\n1,山田\r\n".encode("cp932"))

        def run(*args):
            return subprocess.run(
                list(args), cwd=work, capture_output=True, timeout=120, env=ENV, check=False
            )

        # Through the links in /usr/bin, the programs find the catalogue under /usr/lib/tesk.
        imported = run("/usr/bin/teskimport", *LOGIN, "-f", "rows.csv")
        progress = catalogue("import_progress") + catalogue("import_success").replace(
            "$success$", "1"
        )
        self.assertEqual(
            (imported.returncode, imported.stderr, imported.stdout),
            (0, b"", ("\r%s\n%s\n" % (progress, catalogue("import_complete"))).encode("cp932")),
        )
        exported = run("/usr/bin/teskexport", *LOGIN, "-f", "out.csv")
        self.assertEqual((exported.returncode, exported.stderr), (0, b""), exported)
        self.assertTrue(
            exported.stdout.endswith(catalogue("export_complete").encode("cp932") + b"\n")
        )
        with open(os.path.join(work, "out.csv"), "rb") as f:
            self.assertIn("山田".encode("cp932"), f.read())
        version = run("/usr/bin/teskexport", "--version")
        self.assertRegex(
            version.stdout.decode(),
            r"^teskexport %s \(OpenSSL 3\.[0-9.]+\)\n$" % re.escape(project_version()),
        )
        # A failed run's log, read with the installed decoder.
        refused = run(
            "/usr/bin/teskimport",
            *LOGIN[:2],
            "-access_key",
            "wrong",
            *LOGIN[4:],
            "-f",
            "rows.csv",
            "-l",
            "run.log"
        )
        self.assertEqual(refused.returncode, 1)
        decoded = run("/usr/bin/tesk-decode-log", "run.log")
        self.assertEqual(decoded.returncode, 0, decoded.stderr)
        self.assertRegex(
            decoded.stdout.decode(), r"\[TeskComHttp\]\[\d+\]cmd=\[login\]ret=\[1004\]"
        )
        # The manual, where man looks; the usage names it and the catalogue's real place.
        for program in PROGRAMS:
            where = run("man", "-w", program)
            self.assertEqual(where.stdout.decode().strip(), "/usr/share/man/man1/%s.1.gz" % program)
            page = run("man", program)
            self.assertEqual(page.returncode, 0, page.stderr)
            self.assertTrue(
                page.stdout.decode().startswith(program.upper() + "(1)"), page.stdout[:200]
            )
        usage = run("/usr/bin/teskexport", "--help").stdout.decode("cp932")
        self.assertIn("/usr/lib/tesk/local/ja_JP/cdb\n", usage)
        self.assertIn(": man teskexport\n", usage)
        self.assertIn(
            "Manual: man tesk-decode-log\n", run("/usr/bin/tesk-decode-log", "-h").stdout.decode()
        )

        # Remove: nothing is left.
        removed = dpkg("-r", PACKAGE)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual([p for p in PLACES if os.path.lexists(p)], [])
        self.assertEqual(listing(), before)
        self.assertNotIn("installed", package_status().replace("not-installed", ""))


if __name__ == "__main__":
    unittest.main()
