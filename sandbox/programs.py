"""The four server programs: which program answers which action, sessions, and the actions."""

import json
import os
import secrets
import shutil
import threading

import jobs

# action -> program base name
ROUTES = {
    "login": "duzudedada",
    "logout": "lurmr",
    "cdbasetcmdimportfileupload": "teskr",
    "cdbasetcmdimport": "teskr",
    "cdbcmdimportprocexisted": "teskr",
    "cdbasetcmdimportstop": "teskr",
    "cdbasetcmdimportfileclean": "teskr",
    "cdbasetimporterrordownload": "teskora",
    "cdbasetcmdexport": "teskr",
    "cdbasetcmdexportprocexisted": "teskr",
    "cdbasetcmdexportstop": "teskr",
    "cdbasetexportfiledownload": "teskora",
}
PROGRAMS = ("duzudedada", "lurmr", "teskr", "teskora")


class Reply:
    def __init__(
        self, status=200, obj=None, body=None, content_type="application/json; charset=utf-8"
    ):
        self.status = status
        self.obj = obj
        self.body = body
        self.content_type = content_type

    def payload(self):
        if self.obj is not None:
            return json.dumps(self.obj, ensure_ascii=False).encode("utf-8")
        return self.body or b""


def ok(**members):
    obj = {"status": "ok"}
    obj.update(members)
    return Reply(obj=obj)


def fail(errorno, message, add=None, status=200):
    obj = {"status": "ng", "errorno": errorno, "errormessage": message}
    if add is not None:
        obj["errmsgadd"] = add
    return Reply(status=status, obj=obj)


class Session:
    def __init__(self, sid, token, app, right, user_login, upload_dir):
        self.sid = sid
        self.token = token
        self.app = app
        self.right = right
        self.user_login = user_login
        self.upload_dir = upload_dir
        self.attachments = {}  # relative path with "/" separators -> stored file
        self.import_job = None
        self.export_job = None
        self.lock = threading.Lock()

    def find_attachment(self, name):
        """A file field names an uploaded file by its relative path, or by its bare name when that
        is unique among the uploads."""
        key = name.replace("\\", "/").lstrip("/")
        if key in self.attachments:
            return self.attachments[key]
        if "/" not in key:
            hits = [p for k, p in self.attachments.items() if k.rsplit("/", 1)[-1] == key]
            if len(hits) == 1:
                return hits[0]
        return None


class Programs:
    def __init__(self, runtime):
        self.rt = runtime
        self.sessions = {}
        self.lock = threading.Lock()
        self.uploads = os.path.join(runtime.data_dir, "uploads")
        self.exports = os.path.join(runtime.data_dir, "exports")
        shutil.rmtree(self.uploads, ignore_errors=True)  # sessions do not outlive the server
        os.makedirs(self.uploads, exist_ok=True)
        os.makedirs(self.exports, exist_ok=True)

    def dispatch(self, program, action, form, cookie, fault):
        owner = ROUTES.get(action)
        if owner is None:
            return fail(2001, "E:Unknown action", action)
        if owner != program:
            return fail(
                2002, "E:Wrong program for this action", "%s is served by %s" % (action, owner)
            )
        if action == "login":
            return self.login(form)
        session, reply = self.check_session(form, cookie)
        if reply is not None:
            return reply
        with session.lock:
            return getattr(self, "do_" + action)(session, form, fault)

    # Sessions ------------------------------------------------------------------------------------

    def login(self, form):
        app_id = form.get("app_id")
        key = form.get("access_key")
        if not app_id:
            return fail(2004, "E:Missing field", "app_id")
        if not key:
            return fail(2004, "E:Missing field", "access_key")
        app = self.rt.config.app_by_id(app_id)
        if app is None:
            return fail(1005, "E:No such app", app_id)
        right = app.keys.get(key)
        if right is None:
            return fail(1004, "E:Access key refused")
        sid = secrets.token_hex(16)
        token = "T" + secrets.token_hex(8)
        upload_dir = os.path.join(self.uploads, sid)
        os.makedirs(os.path.join(upload_dir, "attach"), exist_ok=True)
        with self.lock:
            self.sessions[sid] = Session(sid, token, app, right, right["user"], upload_dir)
        return ok(rssid=sid, STOKEN=token)

    def check_session(self, form, cookie):
        sid = parse_cookie(cookie)
        if not sid:
            return None, fail(1001, "E:Not logged in", "no lrzSid cookie")
        with self.lock:
            session = self.sessions.get(sid)
        if session is None:
            return None, fail(1001, "E:Not logged in", "unknown or ended session")
        if form.get(session.token) != "1":
            return None, fail(1002, "E:Bad token")
        app_id = form.get("app_id")
        if app_id is not None and self.rt.config.app_by_id(app_id) is not session.app:
            return None, fail(1003, "E:The app does not match the session", app_id)
        return session, None

    def do_logout(self, session, form, fault):
        with self.lock:
            self.sessions.pop(session.sid, None)
        if not (session.import_job and session.import_job.running()):
            shutil.rmtree(session.upload_dir, ignore_errors=True)
        return ok()

    # Import --------------------------------------------------------------------------------------

    def do_cdbasetcmdimportfileupload(self, session, form, fault):
        part = form.file("attach")
        rel = form.get("file_path")
        if part is None:
            return fail(2004, "E:Missing file part", "attach")
        if not rel:
            return fail(2004, "E:Missing field", "file_path")
        key = rel.replace("\\", "/").lstrip("/")
        pieces = key.split("/")
        if any(p in ("", ".", "..") for p in pieces):
            return fail(2005, "E:Bad file path", rel)
        dest = os.path.join(session.upload_dir, "attach", *pieces)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        part.save(dest)
        session.attachments[key] = dest
        return ok()

    def do_cdbasetcmdimport(self, session, form, fault):
        if session.import_job and session.import_job.running():
            return fail(3001, "E:An import is already running")
        part = form.file("importfile")
        if part is None:
            return fail(2004, "E:Missing file part", "importfile")
        path = os.path.join(session.upload_dir, "importfile")
        part.save(path)
        try:
            job = jobs.ImportJob(self.rt, session.app, form, session, path)
        except jobs.JobError as exc:
            return fail(exc.errorno, exc.message, exc.add)
        job.never_ends = bool(fault and fault.get("kind") == "never_ends")
        session.import_job = job
        job.start()
        return ok()

    def do_cdbcmdimportprocexisted(self, session, form, fault):
        job = session.import_job
        if job is None:
            return fail(3002, "E:No import has been started")
        reply = ok(
            execflg="1" if job.running() else "0",
            import_ok_data=str(job.ok),
            import_ng_data=str(job.ng),
        )
        if job.state == "failed":
            reply.obj["self_message"] = job.message
        return reply

    def do_cdbasetcmdimportstop(self, session, form, fault):
        if session.import_job is None:
            return fail(3002, "E:No import has been started")
        session.import_job.stop()
        return ok()

    def do_cdbasetcmdimportfileclean(self, session, form, fault):
        if session.import_job is not None:
            session.import_job.stop()
        shutil.rmtree(session.upload_dir, ignore_errors=True)
        os.makedirs(os.path.join(session.upload_dir, "attach"), exist_ok=True)
        session.attachments.clear()
        return ok()

    def do_cdbasetimporterrordownload(self, session, form, fault):
        job = session.import_job
        if job is None:
            return fail(3002, "E:No import has been started")
        return Reply(body=job.error_rows(), content_type="text/csv; charset=utf-8")

    # Export --------------------------------------------------------------------------------------

    def do_cdbasetcmdexport(self, session, form, fault):
        if session.export_job and session.export_job.running():
            return fail(4001, "E:An export is already running")
        out = os.path.join(self.exports, session.sid + ".csv")
        if os.path.exists(out):
            os.remove(out)
        try:
            job = jobs.ExportJob(self.rt, session.app, form, out)
        except jobs.JobError as exc:
            return fail(exc.errorno, exc.message, exc.add)
        job.never_ends = bool(fault and fault.get("kind") == "never_ends")
        session.export_job = job
        job.start()
        return ok()

    def do_cdbasetcmdexportprocexisted(self, session, form, fault):
        job = session.export_job
        if job is None:
            return fail(4001, "E:No export has been started")
        reply = ok(execflg="1" if job.running() else "0")
        if job.state == "failed":
            reply.obj["self_message"] = job.message
        return reply

    def do_cdbasetcmdexportstop(self, session, form, fault):
        if session.export_job is None:
            return fail(4001, "E:No export has been started")
        session.export_job.stop()
        return ok()

    def do_cdbasetexportfiledownload(self, session, form, fault):
        job = session.export_job
        if job is None:
            return fail(4001, "E:No export has been started")
        if job.state != "done":
            return fail(4001, "E:The export file is not ready", job.state)
        with open(job.out_path, "rb") as fh:
            return Reply(body=fh.read(), content_type="text/csv")

    def stop_all(self):
        with self.lock:
            sessions = list(self.sessions.values())
        for s in sessions:
            for job in (s.import_job, s.export_job):
                if job is not None and job.running():
                    job.stop(wait=2.0)


def parse_cookie(cookie):
    """The session id from "lrzSid=...;" (URL-encoded by the tools, so decoded here)."""
    import urllib.parse

    if not cookie:
        return None
    for piece in cookie.split(";"):
        name, _, value = piece.strip().partition("=")
        if name == "lrzSid" and value:
            return urllib.parse.unquote_plus(value)
    return None
