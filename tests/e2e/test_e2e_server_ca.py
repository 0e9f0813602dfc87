"""The server's certificate checked with the settings key server_ca: sandbox servers presenting
trusted, foreign, expired, other-name and self-signed certificates, directly and through a
tinyproxy CONNECT tunnel. A refused certificate ends the run before the login request."""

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
    split_log,
    tinyproxy_available,
)

# With -l the rejected rows are fetched too.
ALL_ACTIONS = [
    "login",
    "cdbasetcmdimport",
    "cdbcmdimportprocexisted",
    "cdbasetimporterrordownload",
    "logout",
]


@unittest.skipUnless(tinyproxy_available(), "tinyproxy is not installed")
class TeskServerCaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tesk-server-ca-")
        cls.pki = pki()
        cls.servers = {}
        try:
            cls.install = Installation(os.path.join(cls.root, "inst"), CATALOGUE)
            for name, cert in [
                ("trusted", "server.crt"),
                ("other_ca", "other-ca-server.crt"),
                ("expired", "expired.crt"),
                ("other_name", "other-name.crt"),
                ("self_signed", "self-server.crt"),
            ]:
                d = os.path.join(cls.root, name)
                os.makedirs(d)
                cls.servers[name] = Sandbox(
                    d,
                    extra=[
                        "--https",
                        "--cert",
                        os.path.join(cls.pki, cert),
                        "--key",
                        os.path.join(cls.pki, "server.key"),
                    ],
                ).start()
            proxy_dir = os.path.join(cls.root, "proxy")
            os.makedirs(proxy_dir)
            cls.proxy = Tinyproxy(proxy_dir).start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()
        if getattr(cls, "proxy", None):
            cls.proxy.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_import(self, server, host, tunnel, **settings):
        d = tempfile.mkdtemp(prefix="run-", dir=self.root)
        if tunnel:
            settings.update(proxy_host="127.0.0.1", proxy_port=str(self.proxy.port))
        with open(os.path.join(d, "tesk.conf"), "w") as f:
            f.write(settings_text(server.url("https", host), **settings))
        with open(os.path.join(d, "rows.csv"), "wb") as f:
            f.write(ROWS)
        server.mark()
        return run_tool(
            self.install.path("teskimport"),
            LOGIN + ["-f", "rows.csv", "-l", "run.log"],
            d,
            "run.log",
        )

    def test_ServerCertificateChecks(self):
        ca = os.path.join(self.pki, "ca.crt")
        cases = [  # name, server, URL host, server_ca, standard error (None: success), through the proxy
            ("Trusted", "trusted", "127.0.0.1", ca, None, (False, True)),
            ("TrustedByName", "trusted", "localhost", ca, None, (False,)),
            (
                "SelfSignedServerCertificateAsServerCa",
                "self_signed",
                "localhost",
                os.path.join(self.pki, "self-server.crt"),
                None,
                (False,),
            ),
            (
                "UnknownCa",
                "other_ca",
                "127.0.0.1",
                ca,
                "サーバー 127.0.0.1 の証明書は信頼されていません",
                (False, True),
            ),
            (
                "Expired",
                "expired",
                "127.0.0.1",
                ca,
                "サーバー 127.0.0.1 の証明書は 2020/02/01 に期限切れです",
                (False, True),
            ),
            (
                "OtherName",
                "other_name",
                "localhost",
                ca,
                "サーバー localhost の証明書は別の名前のものです",
                (False, True),
            ),
            (
                "SystemStoreDoesNotTrustTheTestCa",
                "trusted",
                "127.0.0.1",
                "system",
                "サーバー 127.0.0.1 の証明書は信頼されていません",
                (False,),
            ),
            # Without the key any certificate is accepted, as before.
            ("NoServerCa", "expired", "127.0.0.1", None, None, (False,)),
        ]
        for name, server_name, host, server_ca, err, tunnels in cases:
            for tunnel in tunnels:
                with self.subTest(name, tunnel=tunnel):
                    server = self.servers[server_name]
                    extra = {"server_ca": server_ca} if server_ca else {}
                    result = self.run_import(server, host, tunnel, **extra)
                    actions = [r["action"] for r in server.new_records()]
                    if err is None:
                        self.assertEqual((result.code, result.err, result.out), (0, b"", DONE))
                        self.assertEqual(actions, ALL_ACTIONS)
                        continue
                    self.assertEqual(
                        (result.code, result.out, result.err), (1, b"", sjis(err + "\n"))
                    )
                    # Refused in the handshake: the server never saw the login.
                    self.assertEqual(actions, [])
                    debug, plain = split_log(result.log)
                    self.assertEqual(plain, [err.encode("utf-8")])
                    self.assertTrue(
                        any("[nuhttp_ssl][466] verify error=[" in m for _, m in debug), debug
                    )

    def test_ExpiredCertificateIsLoggedInTheLibrarysWords(self):
        result = self.run_import(
            self.servers["expired"], "127.0.0.1", False, server_ca=os.path.join(self.pki, "ca.crt")
        )
        debug, _ = split_log(result.log)
        self.assertTrue(
            any(
                "[nuhttp_ssl][466] verify error=[certificate has expired] host=[127.0.0.1] depth=[0]"
                in m
                for _, m in debug
            ),
            debug,
        )

    def test_UnusableServerCaFailsBeforeLogin(self):
        no_cert = os.path.join(self.root, "no-cert.pem")
        with open(no_cert, "w") as f:
            f.write("not a certificate\n")
        for path in (os.path.join(self.root, "missing.pem"), no_cert):
            with self.subTest(path):
                server = self.servers["trusted"]
                result = self.run_import(server, "127.0.0.1", False, server_ca=path)
                self.assertEqual(
                    (result.code, result.out, result.err),
                    (1, b"", sjis("設定 server_ca のファイル %s から証明書を読めません\n" % path)),
                )
                self.assertEqual(server.new_records(), [])


if __name__ == "__main__":
    unittest.main()
