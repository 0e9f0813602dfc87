"""HTTPS with a generated or given certificate, client certificates, Basic authentication, the
printed settings, and a clean stop on SIGTERM."""

import json
import os
import signal
import socket
import ssl
import sys
import time
import unittest

import sandboxpeer

# The test certificates every suite uses (the server's own fallback certificate is tested too).
sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support")
)
import certificates  # noqa: E402


def client_context(cert=None, key=None, ca=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    if ca:
        ctx.load_verify_locations(cafile=ca)
    else:
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
    if cert:
        ctx.load_cert_chain(cert, key)
    return ctx


class SandboxTransportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = certificates.shared()

    def pki_path(self, name):
        return os.path.join(self.pki, name)

    def start(self, *args):
        peer = sandboxpeer.Peer(*args)
        self.addCleanup(peer.cleanup)
        return peer

    def test_https_with_a_generated_certificate(self):
        peer = self.start("--https")
        self.assertTrue(peer.url.startswith("https://127.0.0.1:%d/ts/teskora.exe" % peer.port))
        self.assertTrue(os.path.exists(os.path.join(peer.data, "tls", "server.crt")))
        session = peer.login()
        self.assertEqual(peer.json_call("lurmr", "logout", session), {"status": "ok"})
        rec = peer.records()[-1]
        self.assertEqual((rec["tls"]["client_subject"], rec["action"]), (None, "logout"))

    def test_client_certificate_signed_by_the_ca_is_required(self):
        peer = self.start(
            "--https",
            "--cert",
            self.pki_path("server.crt"),
            "--key",
            self.pki_path("server.key"),
            "--client-ca",
            self.pki_path("ca.crt"),
            "--client-cert",
            self.pki_path("client.crt"),
            "--client-key",
            self.pki_path("client.key"),
        )
        with open(peer.settings, encoding="utf-8") as fh:
            self.assertEqual(
                fh.read().splitlines()[1:],
                [
                    "url=https://127.0.0.1:%d/ts/teskora.exe" % peer.port,
                    "cert_file=" + self.pki_path("client.crt"),
                    "cert_key_file=" + self.pki_path("client.key"),
                ],
            )
        good = client_context(
            self.pki_path("client.crt"), self.pki_path("client.key"), ca=self.pki_path("ca.crt")
        )
        peer.login(context=good)
        self.assertEqual(
            peer.records()[-1]["tls"]["client_subject"],
            "organizationName=Test Org, commonName=test-client",
        )
        for ctx in (
            client_context(),
            client_context(self.pki_path("stranger.crt"), self.pki_path("stranger.key")),
        ):
            with self.subTest(ctx=ctx):
                # With TLS 1.3 the refusal may surface at the first read rather than in the handshake.
                with self.assertRaises((ssl.SSLError, ConnectionError)):
                    peer.login(context=ctx)
        # Refused handshakes leave the server serving.
        peer.login(context=good)

    def test_basic_authentication(self):
        peer = self.start("--basic-auth", "tester:s3cret")
        with open(peer.settings, encoding="utf-8") as fh:
            self.assertEqual(
                fh.read().splitlines()[1:],
                [
                    "url=http://127.0.0.1:%d/ts/teskora.exe" % peer.port,
                    "basic_auth_userid=tester",
                    "basic_auth_password=s3cret",
                ],
            )
        fields = [("cmd", "login"), ("app_id", "@meibo"), ("access_key", "sample-key")]
        cases = [
            (None, 401),
            ({"Authorization": "Basic dGVzdGVyOndyb25n"}, 401),  # tester:wrong
            ({"Authorization": "Basic dGVzdGVyOnMzY3JldA=="}, 200),  # tester:s3cret
        ]
        for headers, status in cases:
            with self.subTest(headers=headers):
                got, reply_headers, body = peer.post("duzudedada", "login", fields, headers=headers)
                self.assertEqual(got, status)
                if status == 401:
                    self.assertEqual(
                        reply_headers["WWW-Authenticate"], 'Basic realm="tesk sandbox"'
                    )
                    self.assertEqual(
                        json.loads(body),
                        {
                            "status": "ng",
                            "errorno": 1000,
                            "errormessage": "E:Authorization required",
                        },
                    )

    def test_listens_on_the_ipv6_loopback(self):
        try:
            with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
                probe.bind(("::1", 0))
        except OSError as exc:
            self.skipTest("no IPv6 loopback (::1) here: %s" % exc)
        peer = self.start("--host", "::1")
        self.assertEqual(peer.url, "http://[::1]:%d/ts/teskora.exe" % peer.port)
        self.assertIn("sid", peer.login())

    def test_prints_settings_and_stops_on_sigterm_even_while_stalled(self):
        peer = self.start()
        pid_file = peer.pid_file
        with open(pid_file) as fh:
            self.assertEqual(int(fh.read()), peer.proc.pid)
        self.assertEqual(
            peer.stdout_text,
            "# Settings for teskimport / teskexport (-conf) against the sandbox server\n"
            "url=http://127.0.0.1:%d/ts/teskora.exe\n" % peer.port,
        )
        peer.write_faults({"login": {"kind": "stall", "seconds": 60}})
        conn = peer.connection(timeout=10)
        conn.request(
            "POST",
            "/ts/duzudedada.exe/login/",
            body=b"cmd=login",
            headers={"Content-Type": "application/x-www-form-urlencoded"},
        )
        deadline = time.monotonic() + 5
        while not os.path.exists(peer.record) or not peer.records():
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        started = time.monotonic()
        os.kill(peer.proc.pid, signal.SIGTERM)
        self.assertEqual(peer.proc.wait(10), 0)
        self.assertLess(time.monotonic() - started, 3)
        self.assertFalse(os.path.exists(pid_file))
        conn.close()


if __name__ == "__main__":
    unittest.main()
