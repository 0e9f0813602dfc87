"""Imports and exports against the sandbox's real database: Shift_JIS round trip with attachments
and a filter, rejected rows, transactions, progress, and the export's value kinds."""

import json
import os
import sqlite3
import time
import unittest

import sandboxpeer
from sandboxpeer import IMPORT_DEFAULTS, SAMPLE, settings

SAMPLE_ROWS = [
    ("E001", "山田 太郎", "45", "2001/04/01", 1, 10, "photos\\yamada.png"),
    ("E002", "鈴木 花子", "38", "2008/04/01", 2, 20, "photos\\suzuki.png"),
    ("E003", "佐藤 一郎", "29", "2017/10/01", 3, 20, None),
    ("E004", '高橋 "ハナ" 美咲', "51", "1995/04/01", 1, 30, "memo.txt"),
    ("E005", "渡辺 健,二", "33", "2012/07/15", 2, 10, None),
]
ATTACHMENTS = ["photos\\yamada.png", "photos\\suzuki.png", "memo.txt"]
TITLE = "社員番号,氏名,年齢,入社日,担当者,部署,写真"


def sample_bytes(*parts):
    with open(os.path.join(SAMPLE, *parts), "rb") as fh:
        return fh.read()


class SandboxDataTest(unittest.TestCase):
    def setUp(self):
        self.peer = sandboxpeer.Peer()
        self.addCleanup(self.peer.cleanup)
        self.session = self.peer.login()

    # Helpers ---------------------------------------------------------------------------------------

    def db_rows(self, table="app_101"):
        conn = sqlite3.connect(os.path.join(self.peer.data, "sandbox.sqlite3"))
        try:
            return [
                tuple(r)
                for r in conn.execute(
                    "SELECT 社員番号, 氏名, 年齢, 入社日, 担当者, 部署, 写真 FROM %s ORDER BY _id" % table
                )
            ]
        finally:
            conn.close()

    def upload_attachments(self, session=None):
        for rel in ATTACHMENTS:
            data = sample_bytes("attach", *rel.split("\\"))
            reply = self.peer.json_call(
                "teskr",
                "cdbasetcmdimportfileupload",
                session or self.session,
                [("file_path", rel)],
                [("attach", rel.split("\\")[-1], data)],
            )
            self.assertEqual(reply, {"status": "ok"})

    def run_import(self, data, session=None, **changes):
        session = session or self.session
        reply = self.peer.json_call(
            "teskr",
            "cdbasetcmdimport",
            session,
            settings(IMPORT_DEFAULTS, **changes),
            [("importfile", "data.csv", data)],
        )
        self.assertEqual(reply, {"status": "ok"})
        done = self.peer.wait_job(session, "cdbcmdimportprocexisted")
        status, _, errors = self.peer.call("teskora", "cdbasetimporterrordownload", session)
        self.assertEqual(status, 200)
        return (done["import_ok_data"], done["import_ng_data"]), errors.decode("utf-8")

    def run_export(self, session=None, **fields):
        session = session or self.session
        order = [
            "char_code",
            "char_sep",
            "title_header",
            "user_value_kind",
            "group_value_kind",
            "fields",
        ]
        sent = [(n, fields[n]) for n in order if n in fields]
        if "filter" in fields:
            sent += [("proc_range", "searched"), ("filter", fields["filter"])]
        reply = self.peer.json_call("teskr", "cdbasetcmdexport", session, sent)
        if reply != {"status": "ok"}:
            return reply
        done = self.peer.wait_job(session, "cdbasetcmdexportprocexisted")
        if "self_message" in done:
            return done
        status, _, body = self.peer.call(
            "teskora",
            "cdbasetexportfiledownload",
            session,
            [("char_sep", fields.get("char_sep", "0"))],
        )
        self.assertEqual(status, 200)
        return body

    def import_sample(self):
        self.upload_attachments()
        counts, errors = self.run_import(
            sample_bytes("meibo_sjis.csv"), key_field_name="社員番号", attach_file_exist="on"
        )
        self.assertEqual((counts, errors), (("5", "0"), ""))

    # Round trip ------------------------------------------------------------------------------------

    def test_shift_jis_round_trip_with_attachments_and_filter(self):
        self.import_sample()
        self.assertEqual(self.db_rows(), SAMPLE_ROWS)
        conn = sqlite3.connect(os.path.join(self.peer.data, "sandbox.sqlite3"))
        stored = conn.execute(
            "SELECT a.file_name, a.stored_path, r._updated_by FROM attachments a "
            "JOIN app_101 r ON r._id = a.record_id ORDER BY a.record_id"
        ).fetchall()
        conn.close()
        self.assertEqual(
            [(name, who) for name, _, who in stored],
            [(ATTACHMENTS[0], "yamada"), (ATTACHMENTS[1], "yamada"), (ATTACHMENTS[2], "yamada")],
        )
        for name, path, _ in stored:
            with open(os.path.join(self.peer.data, "files", path), "rb") as fh:
                self.assertEqual(fh.read(), sample_bytes("attach", *name.split("\\")))

        with open(os.path.join(SAMPLE, "filter.json"), encoding="utf-8") as fh:
            filter_text = json.dumps(
                json.load(fh)["filter"], ensure_ascii=False, separators=(",", ":")
            )
        body = self.run_export(
            char_code="0",
            char_sep="0",
            title_header="on",
            user_value_kind="n",
            group_value_kind="o",
            filter=filter_text,
        )
        self.assertEqual(
            body,
            (
                TITLE + "\r\n"
                "E001,山田 太郎,45,2001/04/01,山田 太郎,S100,photos\\yamada.png\r\n"
                'E004,"高橋 ""ハナ"" 美咲",51,1995/04/01,山田 太郎,G300,memo.txt\r\n'
                'E005,"渡辺 健,二",33,2012/07/15,鈴木 花子,S100,\r\n'
            ).encode("cp932"),
        )

        # What one export wrote, an import takes back unchanged.
        whole = self.run_export(char_code="0", user_value_kind="l", group_value_kind="n")
        self.assertEqual(
            self.run_import(whole, key_field_name="社員番号", attach_file_exist="on"), (("5", "0"), "")
        )
        self.assertEqual(self.db_rows(), SAMPLE_ROWS)
        self.assertEqual(
            self.run_export(char_code="0", user_value_kind="l", group_value_kind="n"), whole
        )

    def test_data_survives_a_restart(self):
        self.import_sample()
        self.peer.stop()
        again = sandboxpeer.Peer(data=self.peer.data)
        self.addCleanup(again.cleanup)
        self.assertEqual(self.db_rows(), SAMPLE_ROWS)
        session = again.login()
        self.peer, saved = again, self.peer
        body = self.run_export(session=session, char_code="1", fields="社員番号\n写真")
        self.peer = saved
        self.assertEqual(
            body.decode("utf-8"),
            "社員番号,写真\r\nE001,photos\\yamada.png\r\nE002,photos\\suzuki.png\r\n"
            "E003,\r\nE004,memo.txt\r\nE005,\r\n",
        )

    # Rejected rows ---------------------------------------------------------------------------------

    def test_rejected_rows_are_reported_with_line_and_reason(self):
        data = (
            (
                "\r\n".join(
                    [
                        TITLE,
                        "R01,良,20,2020/01/02,yamada,営業部,",
                        "R02,列不足,20",
                        "R03,数,abc,2020-01-02,,,",
                        "R04,日,1,2020/02/30,,,",
                        "R05,人,1,,nobody,,",
                        "R06,組,1,,,無い部,",
                        "R07,添付,1,,,,missing.png",
                    ]
                )
                + "\r\n"
            ).encode("utf-8")
            + b"R08,\xff\xfe,1,,,,\r\n"
            + 'R09,"改行\r\nあり",1,,,,\r\nR10,"a"b,1,,,,\r\n'.encode("utf-8")
        )
        counts, errors = self.run_import(data, char_code="1", error_stop="off")
        self.assertEqual(counts, ("2", "8"))
        self.assertEqual(
            errors,
            "line,reason,data\r\n"
            '3,3 columns where 7 are expected,"R02,列不足,20"\r\n'
            '4,"""abc"" is not a number (年齢)","R03,数,abc,2020-01-02,,,"\r\n'
            '5,"""2020/02/30"" is not a date (入社日)","R04,日,1,2020/02/30,,,"\r\n'
            '6,"unknown user ""nobody"" (担当者)","R05,人,1,,nobody,,"\r\n'
            '7,"unknown group ""無い部"" (部署)","R06,組,1,,,無い部,"\r\n'
            '8,"attachment ""missing.png"" was not uploaded (写真)","R07,添付,1,,,,missing.png"\r\n'
            '9,bytes that are not UTF-8 at offset 4,"R08,\\xff\\xfe,1,,,,"\r\n'
            '12,"malformed quotes (\',\' expected after \'""\')","R10,""a""b,1,,,,"\r\n',
        )
        self.assertEqual(
            self.db_rows(),
            [
                ("R01", "良", "20", "2020/01/02", 1, 10, None),
                ("R09", "改行\r\nあり", "1", None, None, None, None),
            ],
        )

    def test_error_stop_leaves_the_app_as_it_was(self):
        self.import_sample()
        data = (
            TITLE + "\r\nE001,変更,1,,,,\r\nE900,新規,1,,,,\r\nE901,悪い,x,,,,\r\nE902,後,1,,,,\r\n"
        ).encode("cp932")
        counts, errors = self.run_import(data, key_field_name="社員番号", error_stop="on")
        self.assertEqual(counts, ("0", "1"))
        self.assertEqual(
            errors, 'line,reason,data\r\n4,"""x"" is not a number (年齢)","E901,悪い,x,,,,"\r\n'
        )
        self.assertEqual(self.db_rows(), SAMPLE_ROWS)

    def test_update_delete_and_column_layouts(self):
        self.import_sample()
        fields_sjis = "社員番号\r\n年齢\r\n".encode("cp932")
        cases = [
            # (file, settings, counts, errors)
            (
                b"E002,39\r\nE777,70\r\n",
                dict(
                    title_except="0",
                    match_with_title="off",
                    fields=fields_sjis,
                    key_field_name="社員番号",
                ),
                ("2", "0"),
                "",
            ),
            (
                "社員番号\t氏名\r\nE003\t佐藤 一郎 (改)\r\n".encode("utf-8"),
                dict(char_code="1", char_sep="1", key_field_name="社員番号"),
                ("1", "0"),
                "",
            ),
            (
                b"\xef\xbb\xbf" + "社員番号,年齢\r\nE777,\r\n".encode("utf-8"),
                dict(char_code="2", key_field_name="社員番号"),
                ("1", "0"),
                "",
            ),
            (
                "社員番号\r\nE005\r\nE999\r\n".encode("cp932"),
                dict(proc_type="delete", key_field_name="社員番号", error_stop="off"),
                ("1", "1"),
                "line,reason,data\r\n3,no record has 社員番号 = E999,E999\r\n",
            ),
            ("氏名,年齢\r\n無番号,1\r\n".encode("cp932"), {}, ("1", "0"), ""),
        ]
        for data, changes, counts, errors in cases:
            with self.subTest(changes=changes):
                self.assertEqual(self.run_import(data, **changes), (counts, errors))
        self.assertEqual(
            self.db_rows(),
            [
                SAMPLE_ROWS[0],
                SAMPLE_ROWS[1][:2] + ("39",) + SAMPLE_ROWS[1][3:],
                ("E003", "佐藤 一郎 (改)") + SAMPLE_ROWS[2][2:],
                SAMPLE_ROWS[3],
                ("E777", None, None, None, None, None, None),
                (None, "無番号", "1", None, None, None, None),
            ],
        )

    # Jobs in progress ------------------------------------------------------------------------------

    def test_polls_see_progress_and_stop_rolls_back(self):
        self.peer.write_faults({"job_speed": 25})
        data = (
            TITLE + "\r\n" + "".join("S%03d,名前%d,%d,,,,\r\n" % (i, i, i) for i in range(60))
        ).encode("cp932")
        self.peer.json_call(
            "teskr",
            "cdbasetcmdimport",
            self.session,
            settings(IMPORT_DEFAULTS),
            [("importfile", "slow.csv", data)],
        )
        time.sleep(0.5)
        running = self.peer.json_call("teskr", "cdbcmdimportprocexisted", self.session)
        self.assertEqual((running["execflg"], running["import_ng_data"]), ("1", "0"))
        self.assertTrue(0 < int(running["import_ok_data"]) < 60, running)
        self.assertEqual(
            self.peer.json_call("teskr", "cdbasetcmdimportstop", self.session), {"status": "ok"}
        )
        self.assertEqual(
            self.peer.json_call("teskr", "cdbcmdimportprocexisted", self.session),
            {"status": "ok", "execflg": "0", "import_ok_data": "0", "import_ng_data": "0"},
        )
        self.assertEqual(self.db_rows(), [])
        # The export polls the same way.
        self.peer.write_faults({"job_speed": 0.5})
        self.peer.json_call("teskr", "cdbasetcmdexport", self.session, [("char_code", "1")])
        self.assertEqual(
            self.peer.json_call("teskr", "cdbasetcmdexportprocexisted", self.session),
            {"status": "ok", "execflg": "1"},
        )
        self.assertEqual(
            self.peer.json_call("teskora", "cdbasetexportfiledownload", self.session),
            {
                "status": "ng",
                "errorno": 4001,
                "errormessage": "E:The export file is not ready",
                "errmsgadd": "running",
            },
        )
        self.assertEqual(
            self.peer.json_call("teskr", "cdbasetcmdexportstop", self.session), {"status": "ok"}
        )
        self.assertEqual(
            self.peer.json_call("teskr", "cdbasetcmdexportprocexisted", self.session),
            {"status": "ok", "execflg": "0"},
        )

    def test_clean_discards_uploaded_attachments(self):
        self.upload_attachments()
        self.assertEqual(
            self.peer.json_call("teskr", "cdbasetcmdimportfileclean", self.session),
            {"status": "ok"},
        )
        data = (TITLE + "\r\nC01,,,,,,memo.txt\r\n").encode("cp932")
        self.assertEqual(
            self.run_import(data, error_stop="off"),
            (
                ("0", "1"),
                'line,reason,data\r\n2,"attachment ""memo.txt"" was not uploaded (写真)",'
                '"C01,,,,,,memo.txt"\r\n',
            ),
        )

    def test_large_attachment_is_spooled_to_disk(self):
        big = bytes(range(256)) * (40 * 1024) + b"end"  # past what is kept in memory or recorded
        reply = self.peer.json_call(
            "teskr",
            "cdbasetcmdimportfileupload",
            self.session,
            [("file_path", "big\\blob.bin")],
            [("attach", "blob.bin", big)],
        )
        self.assertEqual(reply, {"status": "ok"})
        part = self.peer.records()[-1]["files"][0]
        self.assertEqual(
            (part["name"], part["filename"], part["size"], "base64" in part),
            ("attach", "blob.bin", len(big), False),
        )
        data = (TITLE + "\r\nB01,,,,,,big\\blob.bin\r\n").encode("cp932")
        self.assertEqual(self.run_import(data), (("1", "0"), ""))
        conn = sqlite3.connect(os.path.join(self.peer.data, "sandbox.sqlite3"))
        (path,) = conn.execute("SELECT stored_path FROM attachments").fetchone()
        conn.close()
        with open(os.path.join(self.peer.data, "files", path), "rb") as fh:
            self.assertEqual(fh.read(), big)

    # Export ----------------------------------------------------------------------------------------

    def test_export_value_kinds_and_layout(self):
        self.import_sample()
        cases = [
            (
                dict(user_value_kind="id", group_value_kind="id", fields="社員番号,担当者,部署"),
                "社員番号,担当者,部署\r\nE001,1,10\r\nE002,2,20\r\nE003,3,20\r\nE004,1,30\r\nE005,2,10\r\n",
                "cp932",
            ),
            (
                dict(
                    user_value_kind="l", group_value_kind="n", fields="担当者,部署", title_header="off"
                ),
                "yamada,営業部\r\nsuzuki,開発部\r\nsato,開発部\r\nyamada,総務部\r\nsuzuki,営業部\r\n",
                "cp932",
            ),
            (
                dict(
                    char_code="2",
                    char_sep="1",
                    user_value_kind="name",
                    group_value_kind="org_code",
                    fields="氏名\r\n担当者\r\n部署",
                    filter='{"field":"部署","value":"D200"}',
                ),
                "\ufeff氏名\t担当者\t部署\r\n鈴木 花子\t鈴木 花子\tD200\r\n佐藤 一郎\t佐藤 一郎\tD200\r\n",
                "utf-8",
            ),
        ]
        for fields, expected, encoding in cases:
            with self.subTest(fields=fields):
                self.assertEqual(self.run_export(**fields).decode(encoding), expected)

    def test_filter_forms(self):
        self.import_sample()
        cases = [
            ({"field": "年齢", "op": "<", "value": "38"}, ["E003", "E005"]),
            ({"field": "入社日", "op": ">=", "value": "2008-04-01"}, ["E002", "E003", "E005"]),
            ({"field": "担当者", "value": "suzuki"}, ["E002", "E005"]),
            ({"field": "担当者", "op": "in", "value": [3, "山田 太郎"]}, ["E001", "E003", "E004"]),
            ({"field": "写真", "op": "empty"}, ["E003", "E005"]),
            (
                {"not": {"field": "氏名", "op": "starts_with", "value": "佐藤"}},
                ["E001", "E002", "E004", "E005"],
            ),
            (
                [{"field": "部署", "op": "!=", "value": "営業部"}, {"field": "写真", "op": "not_empty"}],
                ["E002", "E004"],
            ),
        ]
        for node, expected in cases:
            with self.subTest(filter=node):
                body = self.run_export(
                    char_code="1",
                    title_header="off",
                    fields="社員番号",
                    filter=json.dumps(node, ensure_ascii=False),
                )
                self.assertEqual(body.decode("utf-8").split(), expected)

    def test_export_refusals(self):
        self.peer.json_call(
            "teskr",
            "cdbasetcmdimport",
            self.session,
            settings(IMPORT_DEFAULTS, char_code="1"),
            [("importfile", "a.csv", "氏名\r\n\u2603 雪だるま\r\n".encode("utf-8"))],
        )
        self.peer.wait_job(self.session, "cdbcmdimportprocexisted")
        cases = [
            (
                dict(filter="{not json"),
                4002,
                "E:The filter is not JSON",
                "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)",
            ),
            (dict(filter='{"field":"なし","value":1}'), 4002, "E:Bad filter", "unknown field 'なし'"),
            (
                dict(filter='{"field":"年齢","op":"~","value":1}'),
                4002,
                "E:Bad filter",
                "unknown operator '~'",
            ),
            (
                dict(filter='{"field":"年齢","value":"多い"}'),
                4002,
                "E:Bad filter",
                "'多い' is not a number (年齢)",
            ),
            (
                dict(filter='{"field":"担当者","op":"<","value":1}'),
                4002,
                "E:Bad filter",
                "operator < does not apply to user fields",
            ),
            (
                dict(user_value_kind="x"),
                2005,
                "E:Bad value of user_value_kind",
                "x is not one of id|i|name|n|login|l",
            ),
            (dict(fields="氏名,なし"), 3005, "E:Unknown field", "なし"),
        ]
        for fields, errorno, message, add in cases:
            with self.subTest(fields=fields):
                self.assertEqual(
                    self.run_export(**fields),
                    {"status": "ng", "errorno": errorno, "errormessage": message, "errmsgadd": add},
                )
        self.assertEqual(
            self.run_export(char_code="0", fields="氏名"),
            {
                "status": "ok",
                "execflg": "0",
                "self_message": "line 2: '☃' cannot be written in Shift_JIS",
            },
        )


if __name__ == "__main__":
    unittest.main()
