"""Checks a distribution zip as a user would meet it: unpacked into a fresh folder, its programs
import a CSV with a Japanese name (and an attachment in a Japanese folder) into the sandbox
server and export the table again into a file with a Japanese name.

Usage: python3 check_zip.py ZIP   (TESK_RUNNER and TESK_EXE_SUFFIX as for the e2e tests)
"""

import os
import shutil
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_support import CP932, EXE_SUFFIX, Sandbox, run_tool, settings_text  # noqa: E402

LAYOUT = ["bin/teskexport" + EXE_SUFFIX, "bin/teskimport" + EXE_SUFFIX, "local/ja_JP/cdb"]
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
            if sorted(n for n in names if n != "readme.txt") != LAYOUT:
                fail("unexpected contents %r" % names)
            z.extractall(install)
        for name in LAYOUT[:2]:
            os.chmod(os.path.join(install, name), 0o755)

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
        print("check_zip: %s imports and exports with Japanese names" % os.path.basename(zip_path))
    finally:
        if sandbox is not None:
            sandbox.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])
