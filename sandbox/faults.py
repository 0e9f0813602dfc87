"""Fault switches, read from a JSON file on every request so a test can change them while the
server runs.

  {"ACTION": {"kind": KIND, ...parameters, "skip": K, "times": N}, "job_speed": ROWS_PER_SEC}

"raw" answers with exactly the bytes of "bytes" (a text whose characters are bytes, latin-1)
and closes: replies no server program would give (cut heads, codings, odd lengths).
"skip" lets the first K matching requests through untouched, "times" limits how many requests the
fault hits after that (default: all). The counters start again whenever the file's content changes.
"""

import json
import threading

KINDS = (
    "envelope",
    "http_status",
    "self_message",
    "not_json",
    "no_length",
    "short_body",
    "stall",
    "drop",
    "reset",
    "never_ends",
    "merge",
    "raw",
)


class FaultBook:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.text = None
        self.data = {}
        self.counts = {}

    def _load(self):
        if not self.path:
            return {}
        try:
            with open(self.path, "rb") as fh:
                text = fh.read()
        except OSError:
            text = b""
        if text != self.text:
            self.text = text
            self.counts = {}
            try:
                data = json.loads(text.decode("utf-8")) if text.strip() else {}
            except ValueError:
                data = {}
            self.data = data if isinstance(data, dict) else {}
        return self.data

    def take(self, action):
        """The fault for this request of the action, or None; counts the request."""
        with self.lock:
            fault = self._load().get(action)
            if not isinstance(fault, dict) or fault.get("kind") not in KINDS:
                return None
            seen = self.counts.get(action, 0)
            self.counts[action] = seen + 1
            skip = int(fault.get("skip", 0))
            times = fault.get("times")
            if seen < skip or (times is not None and seen - skip >= int(times)):
                return None
            return fault

    def job_speed(self, default):
        with self.lock:
            value = self._load().get("job_speed", default)
        try:
            return float(value)
        except (TypeError, ValueError):
            return default
