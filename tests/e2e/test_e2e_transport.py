"""The tools through tinyproxy (absolute URLs and CONNECT tunnels, with proxy authentication), with
HTTP Basic authentication, and over TLS with client certificates, against the sandbox server."""

import os
import shutil
import tempfile
import unittest

from e2e_support import (
    LOGIN,
    ROWS,
    DONE,
    CATALOGUE,
    Installation,
    Sandbox,
    Tinyproxy,
    pki,
    run_tool,
    settings_text,
    sjis,
    tinyproxy_available,
)


def actions(records):
    return [r["action"] for r in records]


@unittest.skipUnless(tinyproxy_available(), "tinyproxy is not installed")
class TeskTransportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tesk-transport-")
        cls.pki = pki()
        cls.install = Installation(os.path.join(cls.root, "inst"), CATALOGUE)
        cls.servers = []
        try:
            plain_dir = os.path.join(cls.root, "plain")
            os.makedirs(plain_dir)
            cls.plain = Sandbox(plain_dir, extra=["--basic-auth", "web:pass word"]).start()
            cls.servers.append(cls.plain)
            tls_dir = os.path.join(cls.root, "tls")
            os.makedirs(tls_dir)
            cls.tls = Sandbox(
                tls_dir,
                extra=[
                    "--https",
                    "--cert",
                    os.path.join(cls.pki, "server.crt"),
                    "--key",
                    os.path.join(cls.pki, "server.key"),
                    "--client-ca",
                    os.path.join(cls.pki, "ca.crt"),
                ],
            ).start()
            cls.servers.append(cls.tls)
            proxy_dir = os.path.join(cls.root, "proxy")
            os.makedirs(proxy_dir)
            cls.proxy = Tinyproxy(proxy_dir, "tester", "s3cret").start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers:
            server.stop()
        if getattr(cls, "proxy", None):
            cls.proxy.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_import(self, settings):
        d = tempfile.mkdtemp(prefix="run-", dir=self.root)
        with open(os.path.join(d, "tesk.conf"), "w") as f:
            f.write(settings)
        with open(os.path.join(d, "rows.csv"), "wb") as f:
            f.write(ROWS)
        for server in self.servers:
            server.mark()
        return run_tool(self.install.path("teskimport"), LOGIN + ["-f", "rows.csv"], d)

    def proxied(self, url, user="tester", password="s3cret", **extra):
        settings = {"proxy_host": "127.0.0.1", "proxy_port": str(self.proxy.port)}
        if user is not None:
            settings.update(proxy_auth_userid=user, proxy_auth_password=password)
        settings.update(extra)
        return settings_text(url, **settings)

    def test_PlainHttpThroughTheProxyWithBothAuthentications(self):
        result = self.run_import(
            self.proxied(self.plain.url(), basic_auth_userid="web", basic_auth_password="pass word")
        )

        self.assertEqual((result.code, result.err, result.out), (0, b"", DONE))
        recs = self.plain.new_records()
        self.assertEqual(
            actions(recs), ["login", "cdbasetcmdimport", "cdbcmdimportprocexisted", "logout"]
        )
        for rec in recs:
            headers = dict((k.lower(), v) for k, v in rec["headers"])
            self.assertEqual(headers.get("authorization"), "Basic d2ViOnBhc3Mgd29yZA==")
        self.assertIn(
            "POST http://127.0.0.1:%d/scripts/cbag/teskr.exe/cdbasetcmdimport/" % self.plain.port,
            self.proxy.log(),
        )

    def test_TlsTunnelThroughTheProxyWithAPkcs12Certificate(self):
        result = self.run_import(
            self.proxied(
                self.tls.url("https"),
                cert_file=os.path.join(self.pki, "client.p12"),
                cert_password="secret",
            )
        )

        self.assertEqual((result.code, result.err, result.out), (0, b"", DONE))
        recs = self.tls.new_records()
        self.assertEqual(
            actions(recs), ["login", "cdbasetcmdimport", "cdbcmdimportprocexisted", "logout"]
        )
        for rec in recs:
            self.assertEqual(
                rec["tls"]["client_subject"], "organizationName=Test Org, commonName=test-client"
            )
            self.assertTrue(
                rec["request_line"].startswith("POST /scripts/cbag/"), rec["request_line"]
            )
        self.assertIn("CONNECT 127.0.0.1:%d" % self.tls.port, self.proxy.log())

    def test_DirectTlsWithEachCertificateForm(self):
        cases = [  # name, settings beyond the URL
            ("PemCertificateAndKey", dict(cert_file="client.crt", cert_key_file="client.key")),
            ("DerCertificateAndKey", dict(cert_file="client.der", cert_key_file="client-key.der")),
            ("LegacyPkcs12", dict(cert_file="client-legacy.p12", cert_password="secret")),
        ]
        for name, files in cases:
            with self.subTest(name):
                settings = dict(files)
                for key in ("cert_file", "cert_key_file"):
                    if key in settings:
                        settings[key] = os.path.join(self.pki, settings[key])
                result = self.run_import(settings_text(self.tls.url("https"), **settings))

                self.assertEqual((result.code, result.err, result.out), (0, b"", DONE))
                recs = self.tls.new_records()
                self.assertEqual(len(recs), 4)
                self.assertEqual(
                    recs[0]["tls"]["client_subject"],
                    "organizationName=Test Org, commonName=test-client",
                )

    def test_RefusedConnections(self):
        cases = [  # name, settings, standard error, requests that reached the server
            (
                "NoProxyCredentials",
                lambda: self.proxied(self.plain.url(), user=None),
                "HTTP 407 プロキシ認証が必要です",
                [],
            ),
            # tinyproxy 1.11 answers wrong credentials with 401 instead of 407: the user sees
            # the status the proxy sent. (A POST it refuses this way is reset before its
            # answer can be read.)
            (
                "WrongProxyPasswordForTheTunnel",
                lambda: self.proxied(self.tls.url("https"), password="wrong"),
                "HTTP 401 認証が必要です",
                [],
            ),
            (
                "NoBasicAuthentication",
                lambda: settings_text(self.plain.url()),
                "HTTP 401 認証が必要です",
                [None],
            ),
            (
                "TunnelWithoutProxyCredentials",
                lambda: self.proxied(self.tls.url("https"), user=None),
                "HTTP 407 プロキシ認証が必要です",
                [],
            ),
            (
                "WrongPkcs12PassPhrase",
                lambda: settings_text(
                    self.tls.url("https"),
                    cert_file=os.path.join(self.pki, "client.p12"),
                    cert_password="wrong",
                ),
                "クライアント証明書を読めません",
                [],
            ),
            (
                "NoClientCertificate",
                lambda: settings_text(self.tls.url("https")),
                "サーバーが TLS 接続を拒否しました",
                [],
            ),
        ]
        for name, settings, err, reached in cases:
            with self.subTest(name):
                result = self.run_import(settings())
                self.assertEqual((result.code, result.out, result.err), (1, b"", sjis(err + "\n")))
                self.assertEqual(
                    actions(self.plain.new_records() + self.tls.new_records()), reached
                )


if __name__ == "__main__":
    unittest.main()
