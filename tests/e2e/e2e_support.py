"""Shared pieces of the end-to-end tests: the built programs in a throw-away installation, the
sandbox server, tinyproxy, a test PKI and the log-file reader.

Everything binds the loopback (127.0.0.1; ::1 where a test asks), is started and stopped by pid, and every wait is bounded.
"""

import base64
import hashlib
import json
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import certificates  # noqa: E402

SOURCE_DIR = os.environ.get(
    "TESK_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
)
BINARY_DIR = os.environ.get("TESK_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
SANDBOX_DIR = os.path.join(SOURCE_DIR, "sandbox")
PASS_PHRASE = b"QefAsnGxcNwc9874"

# How a program is started: directly, or by a runner such as Wine for the Windows build
# (TESK_RUNNER, split like a shell would, and TESK_EXE_SUFFIX ".exe").
RUNNER = shlex.split(os.environ.get("TESK_RUNNER", ""))
EXE_SUFFIX = os.environ.get("TESK_EXE_SUFFIX", "")
ON_WINDOWS = EXE_SUFFIX == ".exe"

# Seconds a single run of a tool may take before the test gives up on it (and kills it). Wine
# starts a program in about a second, more on a busy machine.
RUN_TIMEOUT = 120 if RUNNER else 60
# errno numbers the programs log that differ between the C runtimes (the Windows one's own
# table, not Linux's).
ENAMETOOLONG = 38 if ON_WINDOWS else 36

# How much longer a wait for a program's requests may take when a runner starts it.
WAIT_SCALE = 3 if RUNNER else 1


def program(name):
    return os.path.join(BINARY_DIR, "bin", name + EXE_SUFFIX)


def free_port(host="127.0.0.1"):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def ipv6_loopback_problem():
    """Why ::1 cannot be listened on here (CI containers may lack IPv6), or None."""
    if not socket.has_ipv6:
        return "Python has no IPv6 support here"
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
    except OSError as exc:
        return "no IPv6 loopback (::1) here: %s" % exc
    return None


def url_host(host):
    """The host as a URL writes it: an IPv6 literal in brackets."""
    return "[%s]" % host if ":" in host else host


def wait_for_port(port, proc, timeout=10.0, host="127.0.0.1"):
    """True once host:port accepts a connection; False when proc died or time ran out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def stop_process(proc, sig=signal.SIGTERM, timeout=5.0):
    if proc.poll() is None:
        os.kill(proc.pid, sig)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(timeout=timeout)


class Installation:
    """A copy of the two programs laid out as installed (D/bin, D/local/ja_JP/cdb) with a
    catalogue of the test's choosing, or none."""

    def __init__(self, root, catalogue=None):
        self.root = root
        os.makedirs(os.path.join(root, "bin"), exist_ok=True)
        for name in ("teskimport", "teskexport"):
            shutil.copy2(program(name), os.path.join(root, "bin", name + EXE_SUFFIX))
        if catalogue is not None:
            os.makedirs(os.path.join(root, "local", "ja_JP"), exist_ok=True)
            with open(os.path.join(root, "local", "ja_JP", "cdb"), "wb") as f:
                f.write(catalogue.encode("utf-8") if isinstance(catalogue, str) else catalogue)

    def path(self, name):
        return os.path.join(self.root, "bin", name + EXE_SUFFIX)


class Result:
    """Exit code, standard output and error as bytes, the log file's bytes (None: not written)."""

    def __init__(self, code, out, err, log):
        self.code, self.out, self.err, self.log = code, out, err, log

    def __repr__(self):
        return "exit %r\nstdout %r\nstderr %r\nlog %r" % (self.code, self.out, self.err, self.log)


class Locale:
    """The locale a run is given, and how its local text (command line, file names, console)
    is written there."""

    def __init__(self, label, lc_all, encoding):
        self.label, self.lc_all, self.encoding = label, lc_all, encoding

    def encode(self, text):
        return text.encode(self.encoding)

    def decode(self, data):
        return data.decode(self.encoding)

    def path(self, text):
        """text as a file name on disk or a command-line argument on this machine's side. Linux
        programs take the bytes as they are. Under Wine the names on disk are UTF-8, and an
        argument is read in Wine's locale (UTF-8) and handed to the program in its ANSI code
        page (932), so the program sees the same Shift_JIS bytes."""
        return text.encode("utf-8" if ON_WINDOWS else self.encoding)

    def __repr__(self):
        return "LC_ALL=" + self.lc_all


# The C locale keeps the tools on code page 932; C.UTF-8 always exists on Debian.
CP932 = Locale("CodePage932", "C", "cp932")
UTF8 = Locale("Utf8", "C.UTF-8", "utf-8")
LOCALES = (CP932, UTF8)
# Why the UTF-8 cases do not apply to the Windows programs.
WINDOWS_CODE_PAGE = (
    "a Windows program takes the system's ANSI code page, not the locale: 932 under Wine's "
    "ja_JP.UTF-8 (the programs carry no manifest opting into UTF-8)"
)


def locale_env(locale):
    """The test's own environment with the locale set by LC_ALL alone, so that no run depends
    on the LANG of the machine the tests happen to run on."""
    env = {k: v for k, v in os.environ.items() if k != "LANG" and not k.startswith("LC_")}
    env["LC_ALL"] = locale.lc_all
    return env


def run_tool(
    executable, args, cwd, log_name=None, timeout=RUN_TIMEOUT, on_start=None, locale=CP932
):
    """Runs one program to its end under locale. on_start(proc) may act on the running process
    (send a signal) before it is waited for."""
    proc = subprocess.Popen(
        RUNNER + [executable] + list(args),
        cwd=cwd,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL,
        env=locale_env(locale),
    )
    try:
        if on_start is not None:
            on_start(proc)
        out, err = proc.communicate(timeout=timeout)
    except BaseException:
        proc.kill()
        proc.communicate(timeout=10)
        raise
    if ON_WINDOWS:
        out, err = console_bytes(out), console_bytes(err)
    log = None
    if log_name is not None:
        path = os.path.join(cwd, log_name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                log = f.read()
    return Result(proc.returncode, out, err, log)


# Runs the program given after the report path and writes the most memory it held at once
# (KiB of resident pages) to that path. The count starts with the process that starts the
# program and survives its exec, so the program is started from this small process rather than
# from a test that may hold large data itself.
_PEAK_MEMORY = (
    "import resource, subprocess, sys\n"
    "code = subprocess.call(sys.argv[2:])\n"
    "with open(sys.argv[1], 'w') as f:\n"
    "    f.write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
    "sys.exit(code)\n"
)


def run_tool_peak_memory(executable, args, cwd, log_name=None, locale=CP932):
    """run_tool for a Linux program that is also measured: (Result, the most memory it held at
    once, in KiB)."""
    report = os.path.join(cwd, "peak-memory.txt")
    result = run_tool(
        sys.executable,
        ["-c", _PEAK_MEMORY, report, executable] + list(args),
        cwd,
        log_name,
        locale=locale,
    )
    with open(report, encoding="ascii") as f:
        return result, int(f.read())


def console_bytes(data):
    """A Windows program's piped standard output or error as the Linux program would give it.
    The C runtime writes its streams in text mode: every line feed goes out as CR LF, and a CR
    of the program's own (the progress lines) stays as it is. So a line feed without its CR
    is a fault, and after that check CR LF is taken back to LF."""
    at = data.find(b"\n")
    while at != -1:
        if at == 0 or data[at - 1 : at] != b"\r":
            raise AssertionError("line feed without CR in console output %r" % data)
        at = data.find(b"\n", at + 1)
    return data.replace(b"\r\n", b"\n")


# ---------------------------------------------------------------------------------------------
# Log files


def _key_iv():
    first = hashlib.md5(PASS_PHRASE).digest()
    return first, hashlib.md5(first + PASS_PHRASE).digest()


def decrypt_line(line):
    """The plain text of one encrypted log line, or None when the line is plain text."""
    if isinstance(line, bytes):
        line = line.decode("ascii", "replace")
    if not line or any(
        c not in "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/" for c in line
    ):
        return None
    try:
        data = base64.b64decode(line + "=" * (-len(line) % 4), validate=True)
    except ValueError:
        return None
    if not data or len(data) % 16:
        return None
    key, iv = _key_iv()
    proc = subprocess.run(
        ["openssl", "enc", "-d", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex()],
        input=data,
        capture_output=True,
        timeout=10,
    )
    if proc.returncode != 0:
        return None
    return proc.stdout.decode("utf-8", "replace")


def encrypt_line(plain, passphrase=PASS_PHRASE):
    """One debug line as a log file holds it, made by the openssl command: the ciphertext in
    Base64 without "=" padding."""
    result = subprocess.run(
        ["openssl", "enc", "-e", "-aes-128-cbc", "-md", "md5", "-nosalt", "-a", "-A"]
        + ["-pass", "pass:" + passphrase.decode()],
        input=plain,
        capture_output=True,
        check=True,
        timeout=30,
    )
    return result.stdout.strip().rstrip(b"=")


def in_code_page(text, locale):
    """The reference decoder's output (tools/decode-log: the log's texts as they stand, UTF-8)
    as tesk-decode-log writes it for locale's console: each line that is UTF-8 in the locale's
    code page, every other line unchanged."""
    lines = []
    for line in text.split(b"\n"):
        try:
            lines.append(line.decode("utf-8").encode(locale.encoding, "replace"))
        except UnicodeDecodeError:
            lines.append(line)
    return b"\n".join(lines)


def split_log(log):
    """(debug messages without their time stamps, plain lines) of a log file."""
    debug, plain = [], []
    for raw in log.split(b"\n"):
        if not raw:
            continue
        text = decrypt_line(raw)
        if text is None:
            plain.append(raw)
        else:
            stamp, _, message = text.partition(" ")
            time_part, _, message = message.partition(" ")
            debug.append((stamp + " " + time_part, message))
    return debug, plain


# ---------------------------------------------------------------------------------------------
# Test certificates: the build tree's, made once by tests/support/certificates.py


def pki():
    """Directory of the test certificates (tests/support/certificates.py lists them): ca.crt,
    server.crt/key, client.pem, client.p12 (pass phrase "secret") and more."""
    return certificates.shared()


# ---------------------------------------------------------------------------------------------
# tinyproxy


class Tinyproxy:
    """tinyproxy in the foreground on a free port of host (127.0.0.1 or ::1), optionally with
    Basic proxy authentication."""

    def __init__(self, workdir, user=None, password=None, host="127.0.0.1"):
        self.workdir = workdir
        self.user, self.password = user, password
        self.host = host
        self.proc = None
        self.port = None
        self.log_path = os.path.join(workdir, "tinyproxy.log")

    def start(self):
        exe = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
        for _ in range(5):
            self.port = free_port(self.host)
            conf = os.path.join(self.workdir, "tinyproxy.conf")
            with open(conf, "w") as f:
                f.write(
                    "Port %d\nListen %s\nTimeout 30\nMaxClients 50\nLogLevel Info\n"
                    'LogFile "%s"\nAllow %s\nDisableViaHeader Yes\n'
                    % (self.port, self.host, self.log_path, self.host)
                )
                if self.user:
                    f.write("BasicAuth %s %s\n" % (self.user, self.password))
            self.proc = subprocess.Popen(
                [exe, "-d", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
            )
            if wait_for_port(self.port, self.proc, timeout=5, host=self.host):
                return self
            stop_process(self.proc)
        raise RuntimeError("tinyproxy did not start")

    def stop(self):
        if self.proc is not None:
            stop_process(self.proc)
            self.proc = None

    def log(self):
        try:
            with open(self.log_path, "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""


def tinyproxy_available():
    return (
        shutil.which("tinyproxy") is not None
        or os.path.exists("/usr/bin/tinyproxy")
        or os.path.exists("/usr/sbin/tinyproxy")
    )


# ---------------------------------------------------------------------------------------------
# The sandbox server


# Apps, users and groups every end-to-end test works with.
CONFIG = {
    "apps": [
        {
            "id": 101,
            "alias": "crm",
            "name": "顧客",
            "fields": [
                {"name": "番号", "type": "number"},
                {"name": "氏名", "type": "text"},
                {"name": "担当", "type": "user"},
                {"name": "部署", "type": "group"},
                {"name": "資料", "type": "file"},
            ],
            "access_keys": [{"key": "key-crm", "super": True, "user": "sato"}],
        }
    ],
    "users": [
        {"id": 1, "name": "佐藤 花子", "login": "sato"},
        {"id": 2, "name": "鈴木 一郎", "login": "suzuki"},
    ],
    "groups": [
        {"id": 10, "name": "営業部", "org_code": "S01"},
        {"id": 11, "name": "開発部", "org_code": "D01"},
    ],
}
PREFIX = "/scripts/cbag"


class Sandbox:
    """sandbox/server.py on a free port, recording every request; fault switches through a file."""

    def __init__(self, workdir, config=CONFIG, extra=None, host="127.0.0.1"):
        self.workdir = workdir
        self.host = host
        self.config_path = os.path.join(workdir, "sandbox-config.json")
        self.record_path = os.path.join(workdir, "record.jsonl")
        self.faults_path = os.path.join(workdir, "faults.json")
        self.data_dir = os.path.join(workdir, "sandbox-data")
        self.stderr_path = os.path.join(workdir, "sandbox-stderr.txt")
        with open(self.config_path, "w", encoding="utf-8") as f:
            json.dump(config, f, ensure_ascii=False)
        self.set_faults({})
        self.extra = list(extra or [])
        self.proc = None
        self.port = None
        self._seen = 0

    def start(self):
        ready = os.path.join(self.workdir, "sandbox-ready.json")
        args = [
            sys.executable,
            os.path.join(SANDBOX_DIR, "server.py"),
            "--port",
            "0",
            "--ready-file",
            ready,
            "--config",
            self.config_path,
            "--data",
            self.data_dir,
            "--record",
            self.record_path,
            "--faults",
            self.faults_path,
            "--prefix",
            PREFIX,
            "--host",
            self.host,
        ]
        args += self.extra
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                args, stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL
            )
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                with open(ready) as f:
                    self.port = int(json.load(f)["port"])
                if wait_for_port(self.port, self.proc, timeout=5, host=self.host):
                    return self
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.02)
        self.stop()
        with open(self.stderr_path, "rb") as f:
            raise RuntimeError("sandbox did not start: %r" % f.read()[-2000:])

    def stop(self):
        if self.proc is not None:
            stop_process(self.proc)
            self.proc = None

    def url(self, scheme="http", host=None):
        host = url_host(self.host if host is None else host)
        return "%s://%s:%d%s/teskora.exe" % (scheme, host, self.port, PREFIX)

    def set_faults(self, faults):
        with open(self.faults_path, "w", encoding="utf-8") as f:
            json.dump(faults, f, ensure_ascii=False)

    def records(self):
        """Every request recorded so far. A line the server is still writing is left for the
        next call: only what ends with its line feed is complete."""
        try:
            with open(self.record_path, "rb") as f:
                data = f.read()
        except OSError:
            return []
        data = data[: data.rfind(b"\n") + 1]
        return [json.loads(line) for line in data.decode("utf-8").splitlines() if line.strip()]

    def mark(self):
        """Makes new_records() return only what arrives from now on."""
        self._seen = len(self.records())

    def new_records(self):
        return self.records()[self._seen :]

    def wait_for_count(self, action, count, timeout=15.0):
        """True once count new requests of action have arrived, waiting at most timeout seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if sum(1 for rec in self.new_records() if rec.get("action") == action) >= count:
                return True
            time.sleep(0.02)
        return False


class SandboxFixture:
    """Mixed in before unittest.TestCase: one sandbox server and one installation of the programs
    (with CATALOGUE) per test class, under a temporary directory removed afterwards; every test
    starts without fault switches and sees only its own requests."""

    root_prefix = "tesk-e2e-"

    @classmethod
    def setUpClass(cls):
        if ON_WINDOWS and getattr(cls, "locale", None) is UTF8:
            raise unittest.SkipTest(WINDOWS_CODE_PAGE)
        cls.root = tempfile.mkdtemp(prefix=cls.root_prefix)
        try:
            cls.sandbox = Sandbox(cls.root).start()
        except BaseException:
            shutil.rmtree(cls.root, ignore_errors=True)
            raise
        cls.install = Installation(os.path.join(cls.root, "inst"), CATALOGUE)

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.sandbox.set_faults({})
        self.sandbox.mark()

    def workdir(self, files=None, conf=None):
        """A new run directory holding "tesk.conf" (the sandbox's URL, or the bytes conf) and
        files: name ("/" between levels) -> bytes."""
        d = tempfile.mkdtemp(prefix="run-", dir=self.root)
        contents = {
            "tesk.conf": settings_text(self.sandbox.url()).encode() if conf is None else conf
        }
        contents.update(files or {})
        for name, data in contents.items():
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        return d


def settings_text(url, **extra):
    lines = ["url=" + url] + ["%s=%s" % kv for kv in extra.items()]
    return "\n".join(lines) + "\n"


# Catalogue whose every text the tests know, Japanese where it shows on the console.
CATALOGUE = "\n".join(
    [
        "# test catalogue",
        "upload_progress=添付ファイル $succeed$/$total$ 件",
        "import_progress=インポート中",
        "import_success= 成功 $success$ 件",
        "import_failure= 失敗 $failure$ 件",
        "import_complete=インポート完了",
        "import_incomplete=インポート中断",
        "export_throbber=| / - \\",
        "export_progress=エクスポート中 $export_throbber$",
        "export_complete=エクスポート完了",
        "export_incomplete=エクスポート中断",
        "retrying=再試行 $retry$/$retries$",
        "message-1=設定ファイルのパスが長すぎます",
        "message-101=添付ファイルのフォルダーを読めません",
        "message-8010001=オプション $name$ がありません",
        "message-8010002=オプション $name$ の値は $value$ のどれかです",
        "message-8010003=オプション $name$ の値が UTF-8 ではありません",
        "message-8010004=添付ファイル $name$ の名前が UTF-8 ではありません",
        "message-8010005=オプション -$name$ はありません",
        "message-8010006=オプション -$name$ はありません (-$meant$ のことですか)",
        "message-8010007=値はコードページ 932 で読みました。LANG=C.UTF-8 を設定してください",
        "message-8010013=アクセスキーがありません",
        "message-8010011=設定 $name$ がありません",
        "message-8010012=設定 $name$ が正しくありません",
        "message-8010020=サーバーとの通信に失敗しました",
        "message-8010021=ファイル $name$ を読めません",
        "message-8010022=クライアント証明書を読めません",
        "message-8010023=サーバーの応答が壊れています",
        "message-8010024=サーバーの応答が大きすぎます",
        "message-8010025=サーバーの応答の形式を読めません",
        "message-8010070=エラー行が多すぎます",
        "message-8010032=url にユーザー情報は書けません",
        "message-8010033=設定 $name$ に制御文字があります",
        "message-8010034=url のポート番号が正しくありません",
        "message-8010036=設定 $name$ にプログラムのパスがありません",
        "message-8010101=fields_file なしで match_with_title off は使えません",
        "message-8010102=エラー行を取得できません",
        "message-8010201=フィルターファイル $name$ が正しくありません",
        "message-8010050=サーバー $host$ の証明書を拒否しました ($reason$)",
        "message-8010051=サーバー $host$ の証明書は信頼されていません",
        "message-8010052=サーバー $host$ の証明書は $date$ に期限切れです",
        "message-8010053=サーバー $host$ の証明書は $date$ まで無効です",
        "message-8010054=サーバー $host$ の証明書は別の名前のものです",
        "message-8010055=設定 $name$ のファイル $path$ から証明書を読めません",
        "message-8010056=サーバーが TLS 接続を拒否しました",
        "message-8010060=-f と -l が同じファイル $name$ です",
        "message-8010061=ファイル $name$ を書き込めません",
        "message-8010062=ログファイル $name$ を書き込めません",
        "message-8010063=警告 ログファイル $name$ を書き込めませんでした ($reason$)",
        "message-8010064=実行結果ファイル $name$ を書き込めませんでした",
        "message401=HTTP 401 認証が必要です",
        "message407=HTTP 407 プロキシ認証が必要です",
        "message408=HTTP 408 時間切れ",
        "message500=HTTP 500 サーバーエラー",
        "",
    ]
)


# The frames of CATALOGUE's progress animation, in the order the export shows them.
EXPORT_FRAMES = ["|", "/", "-", "\\"]


def export_frames(out, tail, locale=CP932):
    """How many progress lines the export printed before tail, each "\r" and CATALOGUE's progress
    text with the next frame in order, in the locale's code page; None when its standard output
    has any other shape."""
    text = out.decode(locale.encoding)
    if not text.endswith(tail):
        return None
    shown = text[: len(text) - len(tail)].split("\r")
    if shown[0] != "" or shown[1:] != [
        "エクスポート中 " + EXPORT_FRAMES[i % 4] for i in range(len(shown) - 1)
    ]:
        return None
    return len(shown) - 1


def sjis(text):
    return text.encode("cp932")


# The sandbox's "crm" app as the tests log in to it, a two-row Shift_JIS CSV for it, and what
# the import prints when that CSV goes in whole.
LOGIN = ["-conf", "tesk.conf", "-access_key", "key-crm", "-app_alias", "crm"]
ROWS = "番号,氏名\r\n1,山田\r\n".encode("cp932")
DONE = sjis("\rインポート中 成功 1 件\nインポート完了\n")


def form_encode(fields):
    """The request body the tools build from (name, value) pairs: names as they are; in values
    ASCII letters, digits and space stay, space becomes "+", every other byte "%XX"."""

    def value(text):
        out = []
        for b in text.encode("utf-8"):
            c = chr(b)
            if c.isascii() and (c.isalnum() or c == " "):
                out.append("+" if c == " " else c)
            else:
                out.append("%%%02X" % b)
        return "".join(out)

    return "&".join(name + "=" + value(v) for name, v in fields).encode("ascii")


def path_of(record):
    """The path a request went to; plain-http requests name the absolute URL in their request line."""
    return urllib.parse.urlsplit(record["path"]).path
