"""The HTTP side: one HTTP/1.0 POST per connection, routed to a server program, recorded, and
answered (or deliberately mis-answered when a fault switch says so)."""

import base64
import re
import socket
import ssl
import struct
import sys
import tempfile
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import forms
import programs

URLENCODED_LIMIT = 16 << 20
SPOOL_IN_MEMORY = 8 << 20
PATH_RE = re.compile(r"^/([^/]+)\.([^./]+)/([^/]+)/$")


class SandboxServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, runtime, ssl_context=None):
        self.rt = runtime
        self.ssl_context = ssl_context
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        ThreadingHTTPServer.__init__(self, address, Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake happens here, in the connection's own thread, so a client that never
        # completes it holds up nobody else.
        if self.ssl_context is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        request.settimeout(self.rt.io_timeout)
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as exc:
            self.rt.log("TLS handshake failed: %s" % exc)
            request.close()
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()

    def handle_error(self, request, client_address):
        self.rt.log("connection error:\n" + traceback.format_exc())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    # Garbled request lines still get a status line in reply, not a bare HTTP/0.9 body.
    default_request_version = "HTTP/1.0"
    server_version = "TeskSandbox/1.0"

    def setup(self):
        self.rt = self.server.rt
        self.timeout = self.rt.io_timeout
        BaseHTTPRequestHandler.setup(self)
        self.tls_info = None
        if isinstance(self.request, ssl.SSLSocket):
            cert = self.request.getpeercert()
            subject = None
            if cert:
                subject = ", ".join("%s=%s" % kv for rdn in cert.get("subject", ()) for kv in rdn)
            self.tls_info = {"version": self.request.version(), "client_subject": subject}

    def log_message(self, fmt, *args):
        if self.rt.verbose:
            BaseHTTPRequestHandler.log_message(self, fmt, *args)

    def do_POST(self):
        self.entry = self.rt.recorder.entry(self)
        try:
            self._post()
        except (ConnectionError, TimeoutError, ssl.SSLError) as exc:
            self.rt.log("client went away: %s" % exc)
        except Exception:
            self.rt.log("internal error:\n" + traceback.format_exc())
            try:
                self._send(programs.fail(9000, "E:Internal error", status=500))
            except OSError:
                pass

    def _refuse(self, method):
        self.entry = self.rt.recorder.entry(self)
        self._finish(programs.fail(2006, "E:Only POST is served", method, status=405), None)

    def do_GET(self):
        self._refuse("GET")

    def do_HEAD(self):
        self._refuse("HEAD")

    def do_PUT(self):
        self._refuse("PUT")

    # The request ---------------------------------------------------------------------------------

    def _route(self):
        path = self.path
        if path.startswith(("http://", "https://")):
            path = urllib.parse.urlsplit(path).path  # absolute form, as sent to a proxy
        path = path.split("?", 1)[0]
        prefix = self.rt.prefix
        if not path.startswith(prefix + "/"):
            return None, programs.fail(
                2000, "E:Not found", "paths start with %s/" % prefix, status=404
            )
        m = PATH_RE.match(path[len(prefix) :])
        if not m:
            return None, programs.fail(
                2000,
                "E:Not found",
                "expected %s/PROGRAM.%s/ACTION/" % (prefix, self.rt.ext),
                status=404,
            )
        program, ext, action = m.group(1), m.group(2), urllib.parse.unquote(m.group(3))
        if program not in programs.PROGRAMS:
            return None, programs.fail(2000, "E:No such program", program, status=404)
        if ext != self.rt.ext:
            return None, programs.fail(
                2000,
                "E:No such program",
                "%s.%s: the extension is .%s" % (program, ext, self.rt.ext),
                status=404,
            )
        self.entry.update(program=program, ext=ext, action=action)
        return (program, action), None

    def _authorised(self):
        if not self.rt.basic_auth:
            return True
        header = self.headers.get("Authorization", "")
        expected = "Basic " + base64.b64encode(self.rt.basic_auth.encode("utf-8")).decode("ascii")
        return header == expected

    def _post(self):
        self.entry.update(program=None, ext=None, action=None, fields=None, files=None, body=None)
        length_text = self.headers.get("Content-Length")
        if length_text is None:
            return self._finish(programs.fail(2003, "E:Length required", status=411), None)
        if not length_text.strip().isdigit():
            return self._finish(
                programs.fail(2003, "E:Bad Content-Length", length_text, status=400), None
            )
        length = int(length_text)
        if not self._authorised():
            reply = programs.fail(1000, "E:Authorization required", status=401)
            reply.extra_headers = [("WWW-Authenticate", 'Basic realm="tesk sandbox"')]
            self._drain(length)
            return self._finish(reply, None)
        route, reply = self._route()
        if reply is not None:
            self._drain(length)
            return self._finish(reply, None)
        ctype = self.headers.get("Content-Type", "")
        limit = (
            self.rt.max_body
            if ctype.lower().startswith("multipart/")
            else min(self.rt.max_body, URLENCODED_LIMIT)
        )
        if length > limit:
            return self._finish(
                programs.fail(2003, "E:Request too large", "at most %d bytes" % limit, status=413),
                None,
            )
        with tempfile.SpooledTemporaryFile(max_size=SPOOL_IN_MEMORY, dir=self.rt.tmp_dir) as spool:
            got = 0
            while got < length:
                chunk = self.rfile.read(min(1 << 16, length - got))
                if not chunk:
                    self.entry["error"] = "body cut short after %d of %d bytes" % (got, length)
                    self.rt.recorder.write(self.entry)
                    return
                spool.write(chunk)
                got += len(chunk)
            form = forms.Form()
            try:
                buf = forms.parse_body(spool, length, ctype, form)
            except forms.FormError as exc:
                self.rt.recorder.add_body(self.entry, self._whole(spool, length), length, None)
                return self._finish(
                    programs.fail(2003, "E:Malformed request body", str(exc), status=400), None
                )
            self.rt.recorder.add_body(self.entry, buf, length, form)
            try:
                self._answer(route, form)
            finally:
                form.files = []
                if hasattr(buf, "close"):
                    buf.close()

    @staticmethod
    def _whole(spool, length):
        spool.seek(0)
        return spool.read(length)

    def _drain(self, length):
        # Reading a small body before refusing it spares the client a reset connection.
        if length <= 1 << 20:
            try:
                self.rfile.read(length)
            except OSError:
                pass

    def _answer(self, route, form):
        program, action = route
        fault = self.rt.faults.take(action)
        kind = fault.get("kind") if fault else None
        self.entry["fault"] = fault
        if kind == "envelope":
            obj = {
                "status": fault.get("status", "ng"),
                "errorno": fault.get("errorno", 9999),
                "errormessage": fault.get("errormessage", "E:Fault switch"),
            }
            if "errmsgadd" in fault:
                obj["errmsgadd"] = fault["errmsgadd"]
            return self._finish(programs.Reply(obj=obj), fault)
        if kind == "http_status":
            reply = programs.fail(9998, "E:Fault switch", status=int(fault.get("status", 500)))
            if "body" in fault:
                reply = programs.Reply(
                    status=reply.status,
                    body=str(fault["body"]).encode("utf-8") * int(fault.get("repeat", 1)),
                    content_type=fault.get("content_type", "text/plain; charset=utf-8"),
                )
            if "retry_after" in fault:
                reply.extra_headers = [("Retry-After", str(fault["retry_after"]))]
            return self._finish(reply, fault)
        if kind == "not_json":
            body = str(fault.get("body", "<html><body>Internal Server Error</body></html>")).encode(
                "utf-8"
            )
            return self._finish(programs.Reply(body=body, content_type="text/html"), fault)
        if kind == "raw":
            self.entry["reply"] = {"status": None}
            self.rt.recorder.write(self.entry)
            self.wfile.write(str(fault.get("bytes", "")).encode("latin-1"))
            self.wfile.flush()
            self.close_connection = True
            return
        if kind == "drop":
            self.rt.recorder.write(self.entry)
            self.close_connection = True
            return
        if kind == "reset":
            # A zero linger turns the close into a reset: the connection breaks, as a
            # middlebox or a crashing server breaks it, instead of ending.
            self.rt.recorder.write(self.entry)
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            return
        if kind == "stall":
            self.entry["reply"] = {"status": None}
            self.rt.recorder.write(self.entry)
            self.rt.shutdown_event.wait(float(fault.get("seconds", 60)))
            if fault.get("then") != "reply" or self.rt.shutdown_event.is_set():
                return
            reply = self.rt.programs.dispatch(
                program, action, form, self.headers.get("Cookie"), fault
            )
            return self._send(reply)
        reply = self.rt.programs.dispatch(program, action, form, self.headers.get("Cookie"), fault)
        if reply.obj is not None and kind == "self_message":
            reply.obj["self_message"] = fault.get("text", "The server stopped the job")
        if reply.obj is not None and kind == "merge":
            for key, value in dict(fault.get("fields", {})).items():
                if value is None:
                    reply.obj.pop(key, None)
                else:
                    reply.obj[key] = value
        self._finish(reply, fault)

    # The reply -----------------------------------------------------------------------------------

    def _finish(self, reply, fault):
        self.entry["reply"] = {
            "status": reply.status,
            "body": reply.obj if reply.obj is not None else None,
        }
        self.rt.recorder.write(self.entry)
        self._send(reply, fault)

    def _send(self, reply, fault=None):
        kind = fault.get("kind") if fault else None
        payload = reply.payload()
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        for name, value in getattr(reply, "extra_headers", []):
            self.send_header(name, value)
        if kind == "short_body":
            self.send_header("Content-Length", str(len(payload) + int(fault.get("missing", 10))))
        elif kind != "no_length":
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()
        self.close_connection = True


def log_to_stderr(text):
    sys.stderr.write(text.rstrip("\n") + "\n")
    sys.stderr.flush()
