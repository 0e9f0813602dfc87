"""Sessions, routing, the request record, fault switches and bad input of the sandbox server."""

import http.client
import json
import socket
import time
import unittest

import sandboxpeer

IMPORT_FIELDS = [
    ("char_code", "1"),
    ("char_sep", "0"),
    ("title_except", "1"),
    ("save_setting", "off"),
    ("proc_type", "update"),
    ("exec_user", "login"),
    ("error_stop", "off"),
    ("match_with_title", "on"),
    ("attach_file_exist", "off"),
]
SMALL_CSV = "社員番号,氏名\r\nP001,一\r\nP002,二\r\nP003,三\r\n".encode("utf-8")


def raw_exchange(port, request, timeout=5):
    """Sends request bytes as they are and reads the reply until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(request)
        sock.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            data = sock.recv(65536)
            if not data:
                return b"".join(chunks)
            chunks.append(data)


class SandboxProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = sandboxpeer.Peer("--max-body", "200000")

    @classmethod
    def tearDownClass(cls):
        cls.peer.cleanup()

    def setUp(self):
        self.peer.write_faults({})

    def last_record(self):
        return self.peer.records()[-1]

    def test_login_answers_session_and_records_the_request(self):
        session = self.peer.login()
        self.assertRegex(session["sid"], r"^[0-9a-f]{32}$")
        self.assertRegex(session["token"], r"^T[0-9a-f]{16}$")
        rec = self.last_record()
        self.assertEqual(rec["request_line"], "POST /ts/duzudedada.exe/login/ HTTP/1.0")
        self.assertEqual(
            (rec["program"], rec["ext"], rec["action"]), ("duzudedada", "exe", "login")
        )
        self.assertEqual(
            rec["fields"],
            [["cmd", "login"], ["app_id", "@meibo"], ["access_key", "sample-super-key"]],
        )
        self.assertIsNone(rec["cookie"])
        self.assertEqual(
            rec["reply"]["body"],
            {"status": "ok", "rssid": session["sid"], "STOKEN": session["token"]},
        )
        status, _, body = self.peer.call("teskr", "cdbcmdimportprocexisted", session)
        rec = self.last_record()
        self.assertEqual(rec["cookie"], "lrzSid=%s;" % session["sid"])
        self.assertEqual(
            rec["fields"],
            [["cmd", "cdbcmdimportprocexisted"], [session["token"], "1"], ["app_id", "@meibo"]],
        )
        self.assertIn(["Content-Type", "application/x-www-form-urlencoded"], rec["headers"])

    def test_login_refusals(self):
        cases = [
            (
                [("cmd", "login"), ("app_id", "@meibo"), ("access_key", "wrong")],
                {"status": "ng", "errorno": 1004, "errormessage": "E:Access key refused"},
            ),
            (
                [("cmd", "login"), ("app_id", "@nosuch"), ("access_key", "sample-key")],
                {
                    "status": "ng",
                    "errorno": 1005,
                    "errormessage": "E:No such app",
                    "errmsgadd": "@nosuch",
                },
            ),
            (
                [("cmd", "login"), ("app_id", "@meibo")],
                {
                    "status": "ng",
                    "errorno": 2004,
                    "errormessage": "E:Missing field",
                    "errmsgadd": "access_key",
                },
            ),
            (
                [("cmd", "login"), ("app_id", "@nippou"), ("access_key", "sample-key")],
                {"status": "ng", "errorno": 1004, "errormessage": "E:Access key refused"},
            ),
        ]
        for fields, expected in cases:
            with self.subTest(fields=fields):
                status, _, body = self.peer.post("duzudedada", "login", fields)
                self.assertEqual((status, json.loads(body)), (200, expected))

    def test_calls_need_cookie_token_and_app(self):
        session = self.peer.login()
        other = self.peer.login(key="nippou-key", app="@nippou")
        cases = [
            (dict(session, sid=""), 1001, "E:Not logged in", "no lrzSid cookie"),
            (dict(session, sid="feedface"), 1001, "E:Not logged in", "unknown or ended session"),
            (dict(session, token="Twrong"), 1002, "E:Bad token", None),
            (
                dict(session, app_id="@nippou"),
                1003,
                "E:The app does not match the session",
                "@nippou",
            ),
            (dict(other, token=session["token"]), 1002, "E:Bad token", None),
        ]
        for sess, errorno, message, add in cases:
            with self.subTest(errorno=errorno, sess=sess):
                reply = self.peer.json_call("teskr", "cdbcmdimportprocexisted", sess)
                expected = {"status": "ng", "errorno": errorno, "errormessage": message}
                if add is not None:
                    expected["errmsgadd"] = add
                self.assertEqual(reply, expected)

    def test_logout_ends_the_session(self):
        session = self.peer.login()
        self.assertEqual(self.peer.json_call("lurmr", "logout", session), {"status": "ok"})
        self.assertEqual(self.peer.json_call("lurmr", "logout", session)["errorno"], 1001)

    def test_routing(self):
        session = self.peer.login()
        cases = [
            (
                "teskora",
                "cdbcmdimportprocexisted",
                None,
                200,
                {
                    "status": "ng",
                    "errorno": 2002,
                    "errormessage": "E:Wrong program for this action",
                    "errmsgadd": "cdbcmdimportprocexisted is served by teskr",
                },
            ),
            (
                "teskr",
                "logout",
                None,
                200,
                {
                    "status": "ng",
                    "errorno": 2002,
                    "errormessage": "E:Wrong program for this action",
                    "errmsgadd": "logout is served by lurmr",
                },
            ),
            (
                "teskr",
                "cdbnosuchaction",
                None,
                200,
                {
                    "status": "ng",
                    "errorno": 2001,
                    "errormessage": "E:Unknown action",
                    "errmsgadd": "cdbnosuchaction",
                },
            ),
            (
                None,
                None,
                "/ts/other.exe/login/",
                404,
                {
                    "status": "ng",
                    "errorno": 2000,
                    "errormessage": "E:No such program",
                    "errmsgadd": "other",
                },
            ),
            (
                None,
                None,
                "/ts/teskr.cgi/logout/",
                404,
                {
                    "status": "ng",
                    "errorno": 2000,
                    "errormessage": "E:No such program",
                    "errmsgadd": "teskr.cgi: the extension is .exe",
                },
            ),
            (
                None,
                None,
                "/elsewhere/teskr.exe/logout/",
                404,
                {
                    "status": "ng",
                    "errorno": 2000,
                    "errormessage": "E:Not found",
                    "errmsgadd": "paths start with /ts/",
                },
            ),
            (
                None,
                None,
                "/ts/teskr.exe/logout",
                404,
                {
                    "status": "ng",
                    "errorno": 2000,
                    "errormessage": "E:Not found",
                    "errmsgadd": "expected /ts/PROGRAM.exe/ACTION/",
                },
            ),
        ]
        for program, action, path, status, expected in cases:
            with self.subTest(program=program, action=action, path=path):
                got_status, _, body = self.peer.call(
                    program or "lurmr", action or "logout", session, path=path
                )
                self.assertEqual((got_status, json.loads(body)), (status, expected))
        conn = self.peer.connection()
        conn.request("GET", "/ts/teskr.exe/logout/")
        self.assertEqual(conn.getresponse().status, 405)
        conn.close()

    def test_absolute_url_as_through_a_proxy(self):
        status, _, body = self.peer.post(
            "duzudedada",
            "login",
            [("cmd", "login"), ("app_id", "@meibo"), ("access_key", "sample-key")],
            path="http://127.0.0.1:%d/ts/duzudedada.exe/login/" % self.peer.port,
        )
        self.assertEqual((status, json.loads(body)["status"]), (200, "ok"))

    # Fault switches --------------------------------------------------------------------------------

    def test_envelope_and_http_faults(self):
        session = self.peer.login()
        cases = [
            (
                {
                    "kind": "envelope",
                    "errorno": 12,
                    "errormessage": "E:Locked",
                    "errmsgadd": "app 5",
                },
                200,
                b'{"status": "ng", "errorno": 12, "errormessage": "E:Locked", "errmsgadd": "app 5"}',
            ),
            (
                {"kind": "envelope", "errorno": "12", "errormessage": "E:Locked"},
                200,
                b'{"status": "ng", "errorno": "12", "errormessage": "E:Locked"}',
            ),
            (
                {"kind": "envelope", "status": "OK"},
                200,
                b'{"status": "OK", "errorno": 9999, "errormessage": "E:Fault switch"}',
            ),
            ({"kind": "http_status", "status": 503, "body": "busy"}, 503, b"busy"),
            ({"kind": "not_json", "body": "<html>oops</html>"}, 200, b"<html>oops</html>"),
            (
                {"kind": "self_message", "text": "ジョブが中断されました"},
                200,
                '{"status": "ok", "execflg": "0", "import_ok_data": "3", "import_ng_data": "0", '
                '"self_message": "ジョブが中断されました"}'.encode("utf-8"),
            ),
            (
                {
                    "kind": "merge",
                    "fields": {"execflg": 0, "import_ok_data": 120, "import_ng_data": None},
                },
                200,
                b'{"status": "ok", "execflg": 0, "import_ok_data": 120}',
            ),
        ]
        self.peer.json_call(
            "teskr",
            "cdbasetcmdimport",
            session,
            IMPORT_FIELDS,
            [("importfile", "a.csv", SMALL_CSV)],
        )
        self.peer.wait_job(session, "cdbcmdimportprocexisted")
        for fault, status, body in cases:
            with self.subTest(fault=fault):
                self.peer.write_faults({"cdbcmdimportprocexisted": fault})
                got = self.peer.call("teskr", "cdbcmdimportprocexisted", session)
                self.assertEqual((got[0], got[2]), (status, body))
                self.assertEqual(self.last_record()["fault"], fault)

    def test_reply_without_length_and_short_body(self):
        request = (
            b"POST /ts/duzudedada.exe/login/ HTTP/1.0\r\nContent-Length: 55\r\n"
            b"Content-Type: application/x-www-form-urlencoded\r\n\r\n"
            b"cmd=login&app_id=%40meibo&access_key=sample%2Dsuper%2Dkey"
        )
        request = request.replace(b"55", str(len(request.split(b"\r\n\r\n")[1])).encode())
        self.peer.write_faults({"login": {"kind": "no_length"}})
        head, _, body = raw_exchange(self.peer.port, request).partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.0 200 "))
        self.assertNotIn(b"Content-Length", head)
        self.assertEqual(json.loads(body)["status"], "ok")
        self.peer.write_faults({"login": {"kind": "short_body", "missing": 7}})
        head, _, body = raw_exchange(self.peer.port, request).partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: %d\r\n" % (len(body) + 7), head + b"\r\n")

    def test_stall_drop_and_counted_faults(self):
        session = self.peer.login()
        self.peer.write_faults({"cdbcmdimportprocexisted": {"kind": "stall", "seconds": 20}})
        started = time.monotonic()
        with self.assertRaises((socket.timeout, TimeoutError)):
            self.peer.call("teskr", "cdbcmdimportprocexisted", session, timeout=0.5)
        # The stalled connection holds up nobody else.
        self.assertEqual(self.peer.json_call("lurmr", "logout", self.peer.login())["status"], "ok")
        self.assertLess(time.monotonic() - started, 5)
        self.peer.write_faults(
            {"cdbcmdimportprocexisted": {"kind": "stall", "seconds": 0.5, "then": "reply"}}
        )
        started = time.monotonic()
        self.assertEqual(
            self.peer.json_call("teskr", "cdbcmdimportprocexisted", session)["errorno"], 3002
        )
        self.assertGreaterEqual(time.monotonic() - started, 0.5)
        self.peer.write_faults({"logout": {"kind": "drop"}})
        with self.assertRaises(http.client.RemoteDisconnected):
            self.peer.call("lurmr", "logout", session)
        # Only the second of three uploads fails.
        self.peer.write_faults(
            {"cdbasetcmdimportfileupload": {"kind": "envelope", "skip": 1, "times": 1}}
        )
        statuses = [
            self.peer.json_call(
                "teskr",
                "cdbasetcmdimportfileupload",
                session,
                [("file_path", "f%d" % i)],
                [("attach", "f", b"x")],
            )["status"]
            for i in range(3)
        ]
        self.assertEqual(statuses, ["ok", "ng", "ok"])

    def test_faults_that_fail_the_next_requests_of_an_action(self):
        """The switches a client's retries are rehearsed with: only the next N requests fail."""
        session = self.peer.login()
        action = "cdbcmdimportprocexisted"
        cases = [
            ({"kind": "drop"}, http.client.RemoteDisconnected),
            ({"kind": "reset"}, ConnectionResetError),
        ]
        for fault, error in cases:
            with self.subTest(fault["kind"]):
                self.peer.write_faults({action: dict(fault, times=2)})
                for _ in range(2):
                    with self.assertRaises(error):
                        self.peer.call("teskr", action, session)
                self.assertEqual(self.peer.json_call("teskr", action, session)["errorno"], 3002)
                self.assertEqual(self.last_record()["fault"], None)
        self.peer.write_faults(
            {action: {"kind": "http_status", "status": 503, "retry_after": 7, "times": 1}}
        )
        status, headers, _ = self.peer.call("teskr", action, session)
        self.assertEqual((status, headers.get("Retry-After")), (503, "7"))
        status, headers, _ = self.peer.call("teskr", action, session)
        self.assertEqual((status, headers.get("Retry-After")), (200, None))

    def test_job_that_never_ends_until_stopped(self):
        session = self.peer.login()
        self.peer.write_faults({"cdbasetcmdimport": {"kind": "never_ends"}})
        self.peer.json_call(
            "teskr",
            "cdbasetcmdimport",
            session,
            IMPORT_FIELDS,
            [("importfile", "a.csv", SMALL_CSV)],
        )
        time.sleep(0.3)
        self.assertEqual(
            self.peer.json_call("teskr", "cdbcmdimportprocexisted", session)["execflg"], "1"
        )
        self.assertEqual(
            self.peer.json_call("teskr", "cdbasetcmdimportstop", session), {"status": "ok"}
        )
        self.assertEqual(
            self.peer.json_call("teskr", "cdbcmdimportprocexisted", session),
            {"status": "ok", "execflg": "0", "import_ok_data": "0", "import_ng_data": "0"},
        )

    # Bad input -------------------------------------------------------------------------------------

    def test_malformed_requests_get_errors_and_the_server_lives_on(self):
        boundary = b"----------------------------x"
        good_head = b'Content-Disposition: form-data; name="cmd"\r\n\r\nlogin'
        bodies = [
            b"--" + boundary + b"\r\n" + good_head,  # no closing boundary
            b"--"
            + boundary
            + b"\r\n"
            + good_head
            + b"\r\n--"
            + boundary
            + b"xx",  # junk after boundary
            b"--"
            + boundary
            + b"\r\nContent-Disposition: form-data\r\n\r\nv\r\n--"
            + boundary
            + b"--\r\n",
            b"--" + boundary + b"\r\nNo-Colon-Here\r\n\r\nv\r\n--" + boundary + b"--\r\n",
            b"garbage before --" + boundary + b"\r\n",
        ]
        for body in bodies:
            with self.subTest(body=body):
                request = (
                    b"POST /ts/duzudedada.exe/login/ HTTP/1.0\r\nContent-Length: %d\r\n"
                    b"Content-Type: multipart/form-data; boundary=%s\r\n\r\n%s"
                    % (len(body), boundary, body)
                )
                reply = raw_exchange(self.peer.port, request)
                self.assertTrue(reply.startswith(b"HTTP/1.0 400 "), reply[:80])
                self.assertEqual(
                    json.loads(reply.partition(b"\r\n\r\n")[2])["errormessage"],
                    "E:Malformed request body",
                )
        other = [
            (b"POST /ts/duzudedada.exe/login/ HTTP/1.0\r\n\r\n", b"HTTP/1.0 411 "),
            (
                b"POST /ts/duzudedada.exe/login/ HTTP/1.0\r\nContent-Length: x1\r\n\r\n",
                b"HTTP/1.0 400 ",
            ),
            (
                b"POST /ts/duzudedada.exe/login/ HTTP/1.0\r\nContent-Length: 999999999\r\n"
                b"Content-Type: multipart/form-data; boundary=x\r\n\r\n",
                b"HTTP/1.0 413 ",
            ),
            (
                b"POST /ts/duzudedada.exe/login/ HTTP/1.0\r\nContent-Length: 5\r\nContent-Type: text/xml\r\n\r\n<a/>x",
                b"HTTP/1.0 400 ",
            ),
            (b"POST /ts/teskr.exe/logout/ HTTP/1.0 extra\r\n\r\n", b"HTTP/1.0 400 "),
        ]
        for request, status_line in other:
            with self.subTest(request=request):
                self.assertTrue(raw_exchange(self.peer.port, request).startswith(status_line))
        # A body that stops short is dropped without a reply; the server goes on.
        self.assertEqual(
            raw_exchange(
                self.peer.port,
                b"POST /ts/duzudedada.exe/login/ HTTP/1.0\r\n" b"Content-Length: 100\r\n\r\ncmd=",
            ),
            b"",
        )
        self.assertEqual(self.last_record()["error"], "body cut short after 4 of 100 bytes")
        self.assertEqual(self.peer.login()["app_id"], "@meibo")

    def test_import_start_refusals(self):
        plain = self.peer.login(key="sample-key")
        cases = [
            (
                [("exec_user", "super")],
                SMALL_CSV,
                3004,
                "E:No right",
                "this access key may not import as super",
            ),
            (
                [("proc_type", "delete")],
                SMALL_CSV,
                2004,
                "E:Deleting needs a key field",
                "key_field_name",
            ),
            (
                [("key_field_name", "年齢")],
                SMALL_CSV,
                3005,
                "E:The key field is not among the columns",
                "年齢",
            ),
            (
                [("char_code", "3")],
                SMALL_CSV,
                2005,
                "E:Bad value of char_code",
                "3 is not one of 0|1|2",
            ),
            ([], "番号,氏名\r\n".encode("utf-8"), 3005, "E:Unknown column title", "番号"),
            (
                [("match_with_title", "off")],
                SMALL_CSV,
                3005,
                "E:A field list is needed when columns are not matched by title",
                None,
            ),
            (
                [("title_except", "0")],
                SMALL_CSV,
                3005,
                "E:Matching by title needs a title row",
                "title_except is 0",
            ),
            (
                [],
                b"\xef\xbb\xbf" + SMALL_CSV,
                3005,
                "E:The title row cannot be read",
                "line 1: byte order mark in a file declared without one",
            ),
            (None, None, 2004, "E:Missing file part", "importfile"),
        ]
        for extra, data, errorno, message, add in cases:
            with self.subTest(extra=extra, message=message):
                fields = [f for f in IMPORT_FIELDS if f[0] not in dict(extra or [])] + list(
                    extra or []
                )
                files = (
                    [("importfile", "a.csv", data)]
                    if data is not None
                    else [("other", "a.csv", b"x")]
                )
                expected = {"status": "ng", "errorno": errorno, "errormessage": message}
                if add is not None:
                    expected["errmsgadd"] = add
                self.assertEqual(
                    self.peer.json_call("teskr", "cdbasetcmdimport", plain, fields, files), expected
                )


if __name__ == "__main__":
    unittest.main()
