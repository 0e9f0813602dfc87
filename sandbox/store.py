"""The sandbox's app database: one SQLite file, one table per app, one column per field.

A user can open the file with the sqlite3 shell and look at "app_<id>" to see what an import did.
"""

import os
import shutil
import sqlite3
import threading

META_COLUMNS = ("_id", "_created", "_updated", "_updated_by")


class Store:
    def __init__(self, data_dir, config):
        self.data_dir = data_dir
        self.path = os.path.join(data_dir, "sandbox.sqlite3")
        self.files_dir = os.path.join(data_dir, "files")
        self.config = config
        # SQLite has one writer at a time; imports take this lock for their whole transaction so a
        # second import waits (and stays "running") instead of failing with "database is locked".
        self.write_lock = threading.Lock()
        os.makedirs(self.files_dir, exist_ok=True)
        conn = self.connect()
        try:
            conn.execute("PRAGMA journal_mode=WAL")
            conn.execute(
                """CREATE TABLE IF NOT EXISTS attachments (
                app_id INTEGER, record_id INTEGER, field TEXT, file_name TEXT,
                stored_path TEXT, size INTEGER, PRIMARY KEY (app_id, record_id, field))"""
            )
            for app in config.apps:
                self._ensure_table(conn, app)
            conn.commit()
        finally:
            conn.close()

    def connect(self):
        conn = sqlite3.connect(self.path, timeout=10, isolation_level=None)
        conn.execute("PRAGMA busy_timeout=10000")
        return conn

    @staticmethod
    def _ensure_table(conn, app):
        conn.execute(
            "CREATE TABLE IF NOT EXISTS %s (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "_created TEXT, _updated TEXT, _updated_by TEXT)" % app.table()
        )
        have = {row[1] for row in conn.execute("PRAGMA table_info(%s)" % app.table())}
        for f in app.fields:
            if f.name not in have:
                conn.execute("ALTER TABLE %s ADD COLUMN %s" % (app.table(), f.column()))

    # Reading -----------------------------------------------------------------------------------

    def records(self, app, conn=None):
        """All records of an app in id order, as dicts field name -> stored value (plus "_id")."""
        own = conn is None
        conn = conn or self.connect()
        try:
            cols = ", ".join(["_id"] + [f.column() for f in app.fields])
            out = []
            for row in conn.execute("SELECT %s FROM %s ORDER BY _id" % (cols, app.table())):
                rec = {"_id": row[0]}
                for f, value in zip(app.fields, row[1:]):
                    rec[f.name] = value
                out.append(rec)
            return out
        finally:
            if own:
                conn.close()

    def attachments(self, app, record_id, conn=None):
        own = conn is None
        conn = conn or self.connect()
        try:
            rows = conn.execute(
                "SELECT field, file_name, stored_path, size FROM attachments "
                "WHERE app_id=? AND record_id=?",
                (app.id, record_id),
            ).fetchall()
            return {r[0]: {"file_name": r[1], "stored_path": r[2], "size": r[3]} for r in rows}
        finally:
            if own:
                conn.close()

    # Writing (inside a transaction the caller opened) ---------------------------------------------

    @staticmethod
    def find_by(conn, app, field, value):
        return [
            r[0]
            for r in conn.execute(
                "SELECT _id FROM %s WHERE %s IS ?" % (app.table(), field.column()), (value,)
            )
        ]

    @staticmethod
    def insert(conn, app, values, stamp, who):
        names = ["_created", "_updated", "_updated_by"] + [f.column() for f in values]
        args = [stamp, stamp, who] + list(values.values())
        cur = conn.execute(
            "INSERT INTO %s (%s) VALUES (%s)"
            % (app.table(), ", ".join(names), ", ".join("?" * len(args))),
            args,
        )
        return cur.lastrowid

    @staticmethod
    def update(conn, app, record_id, values, stamp, who):
        sets = ["_updated=?", "_updated_by=?"] + ["%s=?" % f.column() for f in values]
        conn.execute(
            "UPDATE %s SET %s WHERE _id=?" % (app.table(), ", ".join(sets)),
            [stamp, who] + list(values.values()) + [record_id],
        )

    @staticmethod
    def delete(conn, app, record_id):
        conn.execute("DELETE FROM %s WHERE _id=?" % app.table(), (record_id,))
        conn.execute("DELETE FROM attachments WHERE app_id=? AND record_id=?", (app.id, record_id))

    def link_file(self, conn, app, record_id, field, file_name, source):
        """Records the link now; the bytes are copied by place_files once the transaction commits."""
        rel = os.path.join(
            "app%d" % app.id,
            "rec%d" % record_id,
            "f%d" % field.index,
            os.path.basename(file_name.replace("\\", "/")) or "file",
        )
        conn.execute(
            "INSERT OR REPLACE INTO attachments VALUES (?, ?, ?, ?, ?, ?)",
            (app.id, record_id, field.name, file_name, rel, os.path.getsize(source)),
        )
        return rel, source

    def place_files(self, placements, removed_records):
        for app, record_id in removed_records:
            shutil.rmtree(
                os.path.join(self.files_dir, "app%d" % app.id, "rec%d" % record_id),
                ignore_errors=True,
            )
        for rel, source in placements:
            dest = os.path.join(self.files_dir, rel)
            parent = os.path.dirname(dest)
            # A replaced attachment of the same field leaves no stale file behind.
            shutil.rmtree(parent, ignore_errors=True)
            os.makedirs(parent, exist_ok=True)
            shutil.copyfile(source, dest)
