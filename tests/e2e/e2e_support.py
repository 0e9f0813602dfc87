"""Shared pieces of the end-to-end tests: the built programs in a throw-away installation, the
sandbox server, tinyproxy, a test PKI and the log-file reader.

Everything binds 127.0.0.1, is started and stopped by pid, and every wait is bounded.
"""

import base64
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ.get("TESK_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BINARY_DIR = os.environ.get("TESK_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
SANDBOX_DIR = os.path.join(SOURCE_DIR, "sandbox")
PASS_PHRASE = b"QefAsnGxcNwc9874"

# Exit code of a run, standard output and error as bytes, the log file's bytes (None: not written).
RUN_TIMEOUT = 60


def program(name):
    return os.path.join(BINARY_DIR, "bin", name)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, timeout=10.0):
    """True once 127.0.0.1:port accepts a connection; False when proc died or time ran out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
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
            shutil.copy2(program(name), os.path.join(root, "bin", name))
        if catalogue is not None:
            os.makedirs(os.path.join(root, "local", "ja_JP"), exist_ok=True)
            with open(os.path.join(root, "local", "ja_JP", "cdb"), "wb") as f:
                f.write(catalogue.encode("utf-8") if isinstance(catalogue, str) else catalogue)

    def path(self, name):
        return os.path.join(self.root, "bin", name)


class Result:
    def __init__(self, code, out, err, log):
        self.code, self.out, self.err, self.log = code, out, err, log

    def __repr__(self):
        return "exit %r\nstdout %r\nstderr %r\nlog %r" % (self.code, self.out, self.err, self.log)


def run_tool(executable, args, cwd, log_name=None, timeout=RUN_TIMEOUT, on_start=None):
    """Runs one program to its end. on_start(proc) may act on the running process (send a
    signal) before it is waited for."""
    proc = subprocess.Popen([executable] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        if on_start is not None:
            on_start(proc)
        out, err = proc.communicate(timeout=timeout)
    except BaseException:
        proc.kill()
        proc.communicate(timeout=10)
        raise
    log = None
    if log_name is not None:
        path = os.path.join(cwd, log_name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                log = f.read()
    return Result(proc.returncode, out, err, log)


# ---------------------------------------------------------------------------------------------
# Log files


def _key_iv():
    first = hashlib.md5(PASS_PHRASE).digest()
    return first, hashlib.md5(first + PASS_PHRASE).digest()


def decrypt_line(line):
    """The plain text of one encrypted log line, or None when the line is plain text."""
    if isinstance(line, bytes):
        line = line.decode("ascii", "replace")
    if not line or any(c not in "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/" for c in line):
        return None
    try:
        data = base64.b64decode(line + "=" * (-len(line) % 4), validate=True)
    except ValueError:
        return None
    if not data or len(data) % 16:
        return None
    key, iv = _key_iv()
    proc = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex()],
                          input=data, capture_output=True, timeout=10)
    if proc.returncode != 0:
        return None
    return proc.stdout.decode("utf-8", "replace")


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
# Test PKI, made once per process with the openssl command


_PKI = {}


def pki():
    """Directory holding ca.crt, server.crt/key, client.pem, client.p12 (pass phrase "secret")."""
    if "dir" in _PKI:
        return _PKI["dir"]
    d = tempfile.mkdtemp(prefix="tesk-pki-")
    _PKI["dir"] = d

    def ssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=d, check=True, capture_output=True, timeout=60)

    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "3650",
        "-subj", "/CN=Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "3650",
        "-extfile", "server.ext", "-out", "server.crt")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "client.key", "-out", "client.csr",
        "-subj", "/O=Test Org/CN=test-client")
    with open(os.path.join(d, "client.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n")
    ssl("x509", "-req", "-in", "client.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "3650",
        "-extfile", "client.ext", "-out", "client.crt")
    with open(os.path.join(d, "client.pem"), "wb") as out:
        for name in ("client.crt", "client.key"):
            with open(os.path.join(d, name), "rb") as f:
                out.write(f.read())
    ssl("pkcs12", "-export", "-inkey", "client.key", "-in", "client.crt", "-certfile", "ca.crt",
        "-passout", "pass:secret", "-out", "client.p12")
    return d


def remove_pki():
    d = _PKI.pop("dir", None)
    if d:
        shutil.rmtree(d, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# tinyproxy


class Tinyproxy:
    """tinyproxy in the foreground on a free port, optionally with Basic proxy authentication."""

    def __init__(self, workdir, user=None, password=None):
        self.workdir = workdir
        self.user, self.password = user, password
        self.proc = None
        self.port = None
        self.log_path = os.path.join(workdir, "tinyproxy.log")

    def start(self):
        exe = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
        for _ in range(5):
            self.port = free_port()
            conf = os.path.join(self.workdir, "tinyproxy.conf")
            with open(conf, "w") as f:
                f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nLogLevel Info\n"
                        "LogFile \"%s\"\nAllow 127.0.0.1\nDisableViaHeader Yes\n" % (self.port, self.log_path))
                if self.user:
                    f.write("BasicAuth %s %s\n" % (self.user, self.password))
            self.proc = subprocess.Popen([exe, "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            if wait_for_port(self.port, self.proc, timeout=5):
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
    return shutil.which("tinyproxy") is not None or os.path.exists("/usr/bin/tinyproxy") or \
        os.path.exists("/usr/sbin/tinyproxy")
