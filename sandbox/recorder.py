"""Every request, appended as one JSON object per line, so a test in another process can read what
the tools sent. Bytes (bodies, file parts) are base64; past RECORD_BYTES_LIMIT only their size and
SHA-256 are kept."""

import base64
import hashlib
import json
import threading
import time

RECORD_BYTES_LIMIT = 8 << 20


def _blob(buf, start, end):
    size = end - start
    out = {"size": size}
    digest = hashlib.sha256()
    pos = start
    while pos < end:
        step = min(1 << 20, end - pos)
        digest.update(buf[pos : pos + step])
        pos += step
    out["sha256"] = digest.hexdigest()
    if size <= RECORD_BYTES_LIMIT:
        out["base64"] = base64.b64encode(bytes(buf[start:end])).decode("ascii")
    return out


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.seq = 0
        if path:
            open(path, "ab").close()

    def entry(self, handler):
        """The parts every record has, whatever became of the request."""
        return {
            "time": time.strftime("%Y-%m-%dT%H:%M:%S"),
            "client": handler.client_address[0],
            "tls": handler.tls_info,
            "request_line": handler.requestline,
            "method": handler.command,
            "path": handler.path,
            "headers": [[k, v] for k, v in handler.headers.items()] if handler.headers else [],
            "cookie": handler.headers.get("Cookie") if handler.headers else None,
        }

    @staticmethod
    def add_body(entry, buf, length, form):
        entry["body"] = _blob(buf, 0, length) if buf is not None else None
        if form is not None:
            entry["fields"] = [[n, v.decode("utf-8", errors="replace")] for n, v in form.fields]
            entry["files"] = []
            for f in form.files:
                item = {"name": f.name, "filename": f.filename, "content_type": f.content_type}
                item.update(_blob(f.buf, f.start, f.end))
                entry["files"].append(item)

    def write(self, entry):
        if not self.path:
            return
        with self.lock:
            self.seq += 1
            entry["seq"] = self.seq
            line = json.dumps(entry, ensure_ascii=False) + "\n"
            with open(self.path, "ab") as fh:
                fh.write(line.encode("utf-8"))
                fh.flush()
