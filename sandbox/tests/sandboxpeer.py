"""Starting, driving and stopping a sandbox server from a test, the way the tools talk to it:
HTTP/1.0 POSTs with URL-encoded or multipart forms and the session cookie."""

import http.client
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(HERE), "server.py")
SAMPLE = os.path.join(os.path.dirname(HERE), "sample")


def url_encode(text):
    """The tools' encoding: letters, digits and space kept (space as "+"), every other byte %XX."""
    out = []
    for b in text.encode("utf-8") if isinstance(text, str) else text:
        if chr(b).isalnum() and b < 0x80:
            out.append(chr(b))
        elif b == 0x20:
            out.append("+")
        else:
            out.append("%%%02X" % b)
    return "".join(out)


class Peer:
    """One server process in its own temporary directory; stopped by its pid."""

    def __init__(self, *extra, config=None, data=None):
        self.dir = tempfile.mkdtemp(prefix="sandbox-test-")
        self.data = data or os.path.join(self.dir, "data")
        self.record = os.path.join(self.dir, "record.jsonl")
        self.faults = os.path.join(self.dir, "faults.json")
        self.ready = os.path.join(self.dir, "ready.json")
        self.settings = os.path.join(self.dir, "settings.conf")
        self.pid_file = os.path.join(self.dir, "server.pid")
        self.write_faults({})
        args = [
            sys.executable,
            SERVER,
            "--port",
            "0",
            "--data",
            self.data,
            "--config",
            config or os.path.join(SAMPLE, "config.json"),
            "--record",
            self.record,
            "--faults",
            self.faults,
            "--ready-file",
            self.ready,
            "--settings",
            self.settings,
            "--pid-file",
            self.pid_file,
        ] + list(extra)
        self.out_path = os.path.join(self.dir, "stdout.txt")
        self.err_path = os.path.join(self.dir, "stderr.txt")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(args, stdout=out, stderr=err)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.ready):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("sandbox server did not start: %s" % self.stderr_text)
            time.sleep(0.02)
        with open(self.ready) as fh:
            info = json.load(fh)
        self.port = info["port"]
        self.url = info["url"]
        self.tls = self.url.startswith("https:")
        self.host = urllib.parse.urlsplit(self.url).hostname
        self.base = urllib.parse.urlsplit(self.url).path.rsplit("/", 1)[0]

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)

    @property
    def stdout_text(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as fh:
            return fh.read()

    @property
    def stderr_text(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as fh:
            return fh.read()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def write_faults(self, faults):
        tmp = self.faults + ".tmp"
        with open(tmp, "w", encoding="utf-8") as fh:
            json.dump(faults, fh, ensure_ascii=False)
        os.replace(tmp, self.faults)

    def records(self):
        # A line the server is still writing is left for the next call: only what ends with
        # its line feed is complete.
        with open(self.record, "rb") as fh:
            data = fh.read()
        data = data[: data.rfind(b"\n") + 1]
        return [json.loads(line) for line in data.decode("utf-8").splitlines() if line.strip()]

    # Requests ------------------------------------------------------------------------------------

    def connection(self, context=None, timeout=10):
        if self.tls:
            if context is None:
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
            conn = http.client.HTTPSConnection(
                self.host, self.port, timeout=timeout, context=context
            )
        else:
            conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        conn._http_vsn, conn._http_vsn_str = 10, "HTTP/1.0"
        return conn

    def post(
        self,
        program,
        action,
        fields=(),
        files=(),
        cookie=None,
        headers=None,
        context=None,
        path=None,
        timeout=10,
    ):
        """fields: (name, value) pairs; files: (name, filename, bytes) triples, sent as multipart.
        Returns (status, headers dict, body bytes)."""
        if files:
            boundary = "------------------------------20260101000000" + "12345"
            parts = []
            for name, value in fields:
                value = value.encode("utf-8") if isinstance(value, str) else value
                parts.append(
                    b'%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                    % (boundary.encode(), name.encode("utf-8"), value)
                )
            for name, filename, data in files:
                parts.append(
                    b'%s\r\nContent-Disposition: form-data; name="%s"; filename="%s"\r\n'
                    b"Content-Type: application/unknown\r\n\r\n%s\r\n"
                    % (boundary.encode(), name.encode(), filename.encode("utf-8"), data)
                )
            body = b"".join(parts) + boundary.encode() + b"--\r\n"
            ctype = "multipart/form-data; boundary=" + boundary[2:]
        else:
            body = "&".join("%s=%s" % (n, url_encode(v)) for n, v in fields).encode("ascii")
            ctype = "application/x-www-form-urlencoded"
        hdrs = {"Content-Type": ctype}
        if cookie:
            hdrs["Cookie"] = "lrzSid=%s;" % url_encode(cookie)
        hdrs.update(headers or {})
        conn = self.connection(context, timeout)
        try:
            conn.request(
                "POST",
                path or "%s/%s.exe/%s/" % (self.base, program, action),
                body=body,
                headers=hdrs,
            )
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def call(self, program, action, session=None, fields=(), files=(), **kw):
        """A command as the tools send it: cmd, the token field, app_id, then the command's fields."""
        base = [("cmd", action)]
        if session:
            base.append((session["token"], "1"))
        base.append(("app_id", session["app_id"] if session else "@meibo"))
        status, headers, body = self.post(
            program,
            action,
            base + list(fields),
            files,
            cookie=session["sid"] if session else None,
            **kw
        )
        return status, headers, body

    def json_call(self, program, action, session=None, fields=(), files=(), **kw):
        status, _, body = self.call(program, action, session, fields, files, **kw)
        if status != 200:
            raise AssertionError("HTTP %d: %r" % (status, body))
        return json.loads(body.decode("utf-8"))

    def login(self, key="sample-super-key", app="@meibo", **kw):
        status, _, body = self.post(
            "duzudedada", "login", [("cmd", "login"), ("app_id", app), ("access_key", key)], **kw
        )
        reply = json.loads(body.decode("utf-8"))
        if reply.get("status") != "ok":
            raise AssertionError("login failed: %r" % reply)
        return {"sid": reply["rssid"], "token": reply["STOKEN"], "app_id": app}

    def wait_job(self, session, action, timeout=20):
        """Polls a running check until execflg is "0"; returns the last reply."""
        deadline = time.monotonic() + timeout
        while True:
            reply = self.json_call("teskr", action, session)
            if reply.get("execflg") == "0" or reply.get("status") != "ok":
                return reply
            if time.monotonic() > deadline:
                raise AssertionError("job still running after %ss: %r" % (timeout, reply))
            time.sleep(0.05)


IMPORT_DEFAULTS = [
    ("char_code", "0"),
    ("char_sep", "0"),
    ("title_except", "1"),
    ("save_setting", "off"),
    ("proc_type", "update"),
    ("exec_user", "login"),
    ("error_stop", "on"),
    ("match_with_title", "on"),
    ("attach_file_exist", "off"),
]


def settings(defaults, **changes):
    """The tools' field order, with some values changed (None drops a field, new names go last)."""
    out = [(n, changes.pop(n, v)) for n, v in defaults]
    return [(n, v) for n, v in out if v is not None] + [
        (n, v) for n, v in changes.items() if v is not None
    ]
