"""Checks a distribution zip as a user would meet it: unpacked into a fresh folder, its programs
import a CSV with a Japanese name (and an attachment in a Japanese folder) into the sandbox
server and export the table again into a file with a Japanese name, and its decoder reads the
log of a failed run as the reference decoder does.

Usage: python3 check_zip.py ZIP   (TESK_RUNNER and TESK_EXE_SUFFIX as for the e2e tests)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_support import (
    CP932,
    EXE_SUFFIX,
    SOURCE_DIR,
    Sandbox,
    in_code_page,
    run_tool,
    settings_text,
)  # noqa: E402

PROGRAMS = ["teskimport", "teskexport", "tesk-decode-log"]
LAYOUT = sorted(
    ["bin/%s%s" % (p, EXE_SUFFIX) for p in PROGRAMS]
    + ["doc/%s.txt" % p for p in PROGRAMS]
    + ["licenses/%s.txt" % n for n in ("Apache-2.0", "GPL-3", "MinGW-w64-runtime", "OpenSSL")]
    + ["licenses/libstdc++-libgcc.txt", "licenses/nlohmann-json.txt"]
    + ["local/ja_JP/cdb", "readme.txt"]
)
LOGIN = ["-conf", "tesk.conf", "-access_key", "key-crm", "-app_alias", "crm"]


def fail(message, result=None):
    sys.exit("check_zip: %s%s" % (message, "" if result is None else "\n%r" % result))


def main(zip_path):
    root = tempfile.mkdtemp(prefix="tesk-zip-")
    sandbox = None
    try:
        install = os.path.join(root, "インストール先")
        with zipfile.ZipFile(zip_path) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
            if names != LAYOUT:
                fail("unexpected contents %r" % names)
            z.extractall(install)
        for name in PROGRAMS:
            os.chmod(os.path.join(install, "bin", name + EXE_SUFFIX), 0o755)
        # Texts for Notepad: code page 932, every line ending in CR LF.
        for name in [n for n in LAYOUT if n.endswith(".txt")]:
            with open(os.path.join(install, name), "rb") as f:
                text = f.read()
            if text.count(b"\n") != text.count(b"\r\n") or not text.endswith(b"\r\n"):
                fail("%s has line ends other than CR LF" % name)
            text.decode("cp932")

        sandbox = Sandbox(root).start()
        run = os.path.join(root, "作業")
        os.makedirs(os.path.join(os.fsencode(run), CP932.path("添付資料")))
        with open(os.path.join(run, "tesk.conf"), "w") as f:
            f.write(settings_text(sandbox.url()))
        with open(os.path.join(os.fsencode(run), CP932.path("添付資料"), b"a.txt"), "wb") as f:
            f.write("添付の中身\r\n".encode("cp932"))
        with open(os.path.join(os.fsencode(run), CP932.path("顧客一覧.csv")), "wb") as f:
            f.write("番号,氏名,資料\r\n1,山田 太郎,a.txt\r\n2,田中 次郎,\r\n".encode("cp932"))

        tool = lambda name: os.path.join(install, "bin", name + EXE_SUFFIX)
        imported = run_tool(
            tool("teskimport"),
            LOGIN
            + ["-f", CP932.path("顧客一覧.csv"), "-attach_dir", CP932.path("添付資料")]
            + ["-key_field_name", CP932.path("番号")],
            run,
        )
        if imported.code != 0 or imported.err != b"":
            fail("the import failed", imported)
        exported = run_tool(tool("teskexport"), LOGIN + ["-f", CP932.path("出力.csv")], run)
        if exported.code != 0 or exported.err != b"":
            fail("the export failed", exported)
        with open(os.path.join(os.fsencode(run), CP932.path("出力.csv")), "rb") as f:
            text = f.read().decode("cp932")
        for row in ("1,山田 太郎", "2,田中 次郎"):
            if row not in text:
                fail("the export lacks %r: %r" % (row, text))

        # A refused login leaves a log; the zip's decoder reads it as the reference does.
        refused = run_tool(
            tool("teskexport"),
            LOGIN[:3] + ["wrong"] + LOGIN[4:] + ["-f", "x.csv", "-l", "run.log"],
            run,
            "run.log",
        )
        if refused.code != 1 or refused.log is None:
            fail("the refused export left no log", refused)
        decoded = run_tool(tool("tesk-decode-log"), ["run.log"], run)
        reference = subprocess.run(
            [sys.executable, os.path.join(SOURCE_DIR, "tools", "decode-log"), "run.log"],
            cwd=run,
            capture_output=True,
            check=True,
            timeout=60,
        ).stdout
        if (decoded.code, decoded.out, decoded.err) != (0, in_code_page(reference, CP932), b""):
            fail("the decoder's text differs from the reference's %r" % reference, decoded)
        if b"cmd=[login]" not in decoded.out:
            fail("the decoded log does not show the login", decoded)
        print(
            "check_zip: %s imports and exports with Japanese names, and decodes a failed run's log"
            % os.path.basename(zip_path)
        )
    finally:
        if sandbox is not None:
            sandbox.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])
