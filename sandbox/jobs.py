"""Import and export jobs: checked and prepared while the start request waits, then run in a
background thread so that the running checks see them progress.

An import is one database transaction. It is committed only when the job runs to its end; a job
that error_stop ends at a rejected row, or that the stop action ends, is rolled back and leaves the
app exactly as it was (the running check then reports 0 imported rows).
"""

import datetime
import io
import json
import os
import threading

import csvcodec
import fieldvalues
import filterexpr


class JobError(Exception):
    def __init__(self, errorno, message, add=None):
        Exception.__init__(self, message)
        self.errorno = errorno
        self.message = message
        self.add = add


def _choice(form, name, allowed, default):
    value = form.get(name)
    if value is None:
        return default
    if value not in allowed:
        raise JobError(
            2005, "E:Bad value of %s" % name, "%s is not one of %s" % (value, "|".join(allowed))
        )
    return value


class Job:
    kind = "job"

    def __init__(self, runtime):
        self.runtime = runtime
        self.state = "running"  # running, done, stopped, failed
        self.message = None  # reason shown as "self_message" when the job failed
        self.never_ends = False
        self.stop_event = threading.Event()
        self.thread = None

    def running(self):
        return self.state == "running"

    def start(self):
        self.thread = threading.Thread(target=self._guarded, name=self.kind, daemon=True)
        self.thread.start()

    def _guarded(self):
        try:
            self.run()
        except Exception as exc:  # a bug or an I/O failure ends the job, never the server
            self.state = "failed"
            self.message = "%s job failed: %s" % (self.kind, exc)

    def stop(self, wait=5.0):
        self.stop_event.set()
        if self.thread is not None:
            self.thread.join(wait)

    def pace(self):
        """Waits between rows at the configured speed; True when the job was told to stop."""
        speed = self.runtime.job_speed()
        if speed > 0:
            return self.stop_event.wait(1.0 / speed)
        return self.stop_event.is_set()

    def hold_until_stopped(self):
        while not self.stop_event.wait(0.05):
            pass


class ImportJob(Job):
    kind = "import"

    def __init__(self, runtime, app, form, session, import_path):
        Job.__init__(self, runtime)
        self.app = app
        self.store = runtime.store
        self.directory = runtime.config.directory
        self.session = session
        self.ok = 0
        self.ng = 0
        self.errors = []  # (line, reason, text)
        self.char_code = _choice(form, "char_code", ("0", "1", "2"), "0")
        self.char_sep = _choice(form, "char_sep", ("0", "1"), "0")
        self.title = _choice(form, "title_except", ("0", "1"), "1") == "1"
        self.proc_type = _choice(form, "proc_type", ("update", "delete"), "update")
        exec_user = _choice(form, "exec_user", ("login", "super"), "login")
        self.error_stop = _choice(form, "error_stop", ("on", "off"), "on") == "on"
        match = _choice(form, "match_with_title", ("on", "off"), "on") == "on"
        _choice(form, "attach_file_exist", ("on", "off"), "off")
        if exec_user == "super":
            if not session.right["super"]:
                raise JobError(3004, "E:No right", "this access key may not import as super")
            self.who = "super"
        else:
            self.who = session.user_login or "login"
        names = csvcodec.parse_name_list(form.get_text_any("fields") or "")
        for name in names:
            if app.field(name) is None:
                raise JobError(3005, "E:Unknown field", name)
        with open(import_path, "rb") as fh:
            records = csvcodec.decode_records(fh.read(), self.char_code, self.char_sep)
        if self.title:
            if not records:
                raise JobError(3005, "E:The file has no title row")
            head = records.pop(0)
            if head.error:
                raise JobError(
                    3005, "E:The title row cannot be read", "line %d: %s" % (head.line, head.error)
                )
        if match:
            if not self.title:
                raise JobError(3005, "E:Matching by title needs a title row", "title_except is 0")
            self.columns = []
            for title in head.values:
                field = app.field(title.strip())
                if field is None:
                    raise JobError(3005, "E:Unknown column title", title)
                self.columns.append(field if not names or field.name in names else None)
        else:
            if not names:
                raise JobError(
                    3005, "E:A field list is needed when columns are not matched by title"
                )
            self.columns = [app.field(n) for n in names]
        used = [c.name for c in self.columns if c is not None]
        if len(set(used)) != len(used):
            raise JobError(3005, "E:A field is named by two columns")
        self.key = None
        key_name = form.get("key_field_name")
        if key_name:
            self.key = app.field(key_name)
            if self.key is None:
                raise JobError(3005, "E:Unknown key field", key_name)
            if self.key not in self.columns:
                raise JobError(3005, "E:The key field is not among the columns", key_name)
            if self.key.type == "file":
                raise JobError(3005, "E:A file field cannot be the key", key_name)
        elif self.proc_type == "delete":
            raise JobError(2004, "E:Deleting needs a key field", "key_field_name")
        self.records = records

    def run(self):
        lock = self.store.write_lock
        while not lock.acquire(timeout=0.05):
            if self.stop_event.is_set():
                self.state = "stopped"
                return
        conn = None
        try:
            conn = self.store.connect()
            conn.execute("BEGIN IMMEDIATE")
            placements, removed = [], []
            for rec in self.records:
                if self.pace():
                    conn.execute("ROLLBACK")
                    self.ok = 0
                    self.state = "stopped"
                    return
                reason = self._row(conn, rec, placements, removed)
                if reason is None:
                    self.ok += 1
                    continue
                self.ng += 1
                self.errors.append((rec.line, reason, rec.shown()))
                if self.error_stop:
                    conn.execute("ROLLBACK")
                    self.ok = 0
                    self.state = "done"
                    return
            if self.never_ends:
                self.hold_until_stopped()
                conn.execute("ROLLBACK")
                self.ok = 0
                self.state = "stopped"
                return
            conn.execute("COMMIT")
            self.store.place_files(placements, removed)
            self.state = "done"
        except Exception:
            if conn is not None and conn.in_transaction:
                conn.execute("ROLLBACK")
            self.ok = 0
            raise
        finally:
            if conn is not None:
                conn.close()
            lock.release()

    def _row(self, conn, rec, placements, removed):
        """Applies one record; returns None, or the reason it was rejected."""
        if rec.error:
            return rec.error
        if len(rec.values) != len(self.columns):
            return "%d columns where %d are expected" % (len(rec.values), len(self.columns))
        values = {}
        files = {}
        for field, text in zip(self.columns, rec.values):
            if field is None:
                continue
            if self.proc_type == "delete" and field is not self.key:
                continue
            try:
                values[field] = fieldvalues.to_stored(field, text, self.directory)
            except fieldvalues.CellError as exc:
                return str(exc)
            if field.type == "file" and text != "":
                source = self.session.find_attachment(text)
                if source is None:
                    return 'attachment "%s" was not uploaded (%s)' % (text, field.name)
                files[field] = source
        stamp = datetime.datetime.now().isoformat(timespec="seconds")
        matches = []
        if self.key is not None:
            if values.get(self.key) is None:
                return "the key field %s is empty" % self.key.name
            matches = self.store.find_by(conn, self.app, self.key, values[self.key])
        if self.proc_type == "delete":
            if not matches:
                return "no record has %s = %s" % (
                    self.key.name,
                    rec.values[self.columns.index(self.key)],
                )
            for rid in matches:
                self.store.delete(conn, self.app, rid)
                removed.append((self.app, rid))
            return None
        if len(matches) > 1:
            return "%d records have %s = %s" % (
                len(matches),
                self.key.name,
                rec.values[self.columns.index(self.key)],
            )
        if matches:
            rid = matches[0]
            self.store.update(conn, self.app, rid, values, stamp, self.who)
        else:
            rid = self.store.insert(conn, self.app, values, stamp, self.who)
        for field, source in files.items():
            placements.append(
                self.store.link_file(conn, self.app, rid, field, values[field], source)
            )
        return None

    def error_rows(self):
        """The rejected rows as UTF-8 CSV: line number, reason, the row as read."""
        rows = [["line", "reason", "data"]] + [[str(l), r, t] for l, r, t in self.errors]
        return csvcodec.encode_rows(rows, "1", "0") if self.errors else b""


class ExportJob(Job):
    kind = "export"

    def __init__(self, runtime, app, form, out_path):
        Job.__init__(self, runtime)
        self.app = app
        self.store = runtime.store
        self.directory = runtime.config.directory
        self.out_path = out_path
        self.char_code = _choice(form, "char_code", ("0", "1", "2"), "0")
        self.char_sep = _choice(form, "char_sep", ("0", "1"), "0")
        self.title = _choice(form, "title_header", ("on", "off"), "on") == "on"
        user_kind = _choice(form, "user_value_kind", tuple(fieldvalues.USER_KINDS), "id")
        group_kind = _choice(form, "group_value_kind", tuple(fieldvalues.GROUP_KINDS), "id")
        self.user_kind = fieldvalues.USER_KINDS[user_kind]
        self.group_kind = fieldvalues.GROUP_KINDS[group_kind]
        proc_range = _choice(form, "proc_range", ("all", "searched"), "all")
        names = csvcodec.parse_name_list(form.get_text_any("fields") or "")
        self.fields = []
        for name in names:
            field = app.field(name)
            if field is None:
                raise JobError(3005, "E:Unknown field", name)
            self.fields.append(field)
        self.fields = self.fields or list(app.fields)
        filter_text = form.get("filter")
        if proc_range == "searched" and not filter_text:
            raise JobError(2004, "E:A search range needs a filter", "filter")
        try:
            node = json.loads(filter_text) if filter_text else None
            self.predicate = filterexpr.compile_filter(node, app, self.directory)
        except ValueError as exc:
            raise JobError(4002, "E:The filter is not JSON", str(exc))
        except filterexpr.FilterError as exc:
            raise JobError(4002, "E:Bad filter", str(exc))
        self.rows_written = 0

    def run(self):
        records = [r for r in self.store.records(self.app) if self.predicate(r)]
        out = io.BytesIO()
        if self.char_code == "2":
            out.write(csvcodec.BOM)
        rows = []
        if self.title:
            rows.append([f.name for f in self.fields])
        for rec in records:
            rows.append(
                [
                    fieldvalues.to_text(
                        f, rec[f.name], self.directory, self.user_kind, self.group_kind
                    )
                    for f in self.fields
                ]
            )
        for number, row in enumerate(rows, 1):
            if self.pace():
                self.state = "stopped"
                return
            try:
                out.write(csvcodec.encode_row(row, self.char_code, self.char_sep))
            except UnicodeEncodeError as exc:
                self.state = "failed"
                self.message = "line %d: %r cannot be written in Shift_JIS" % (
                    number,
                    exc.object[exc.start : exc.end],
                )
                return
            self.rows_written = number
        if self.never_ends:
            self.hold_until_stopped()
            self.state = "stopped"
            return
        tmp = self.out_path + ".part"
        with open(tmp, "wb") as fh:
            fh.write(out.getvalue())
        os.replace(tmp, self.out_path)
        self.state = "done"
